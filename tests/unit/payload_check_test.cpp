// The walk that vouches for a payload before anything is written: damaged
// structure and unsafe names, on their own and through the whole parent run.
#include "payload/payload_check.h"

#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

namespace {

// Runs the launcher as a whole against the doubles, so that a test can see the exit status, the
// messages and the system calls a payload leads to.
class PayloadCheckTest : public LauncherTest {
public:
    // Besides the call before each test, the loops below call this by hand to begin every round
    // with fresh counts and output.
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    }

    // The launcher may end the process or simply return. A status of -1 is taken to mean that it
    // returned, and its return value is put in place, so callers can compare one status either
    // way. The role is not fixed by the name: with ZABRIK_ONEFILE_PARENT set, the same call runs
    // as the child.
    fake::ProcessEnded run_parent() {
        wchar_t argument0[] = L"tool";
        wchar_t* vector[] = {argument0, nullptr};
        int returned = 0;
        fake::ProcessEnded ended = fake::run_to_end([&] { returned = launcher_main(1, vector); });
        if (ended.status == -1) ended.status = returned;
        return ended;
    }

    // Counts attempted calls, so even a directory or file creation that failed would show.
    bool nothing_written() {
        return fake::count_calls("CreateDirectoryW") == 0 && fake::count_calls("WriteFile") == 0 &&
               fake::count_calls("CreateProcessW") == 0;
    }
};

TEST(EntryNameSafety, NamesThatCouldLeaveTheTargetDirectoryAreRefused) {
    struct Row {
        std::wstring name;
        bool safe;
    };
    const Row rows[] = {
        {L"app.dll", true},
        {L"PyQt5\\qt-plugins\\platforms\\qwindows.dll", true},
        {L"PyQt5\\Qt\\.keep_dir.txt", true},
        {L".hidden", true},
        {L"a..b", true},
        {L"CONSOLE.txt", true},
        {L"COM0", false},
        {L"CONOUT", true},
        {L"CONIN$$", true},
        {L"COM\u00b4", true},  // an acute accent, no superscript digit
        {L"LPT\u00b9\u00b9", true},
        {L"Gr\u00fc\u00dfe\\\u65e5\u672c.txt", true},
        {L"..", false},
        {L"..\\evil.dll", false},
        {L"a\\..\\..\\evil.dll", false},
        {L".\\app.dll", false},
        {L"a\\.", false},
        {L"...", false},
        {L".. ", false},
        {L"\\Windows\\evil.dll", false},
        {L"\\\\server\\share\\x", false},
        {L"C:\\evil.dll", false},
        {L"C:evil.dll", false},
        {L"app.dll:stream", false},
        {L"a/b.dll", false},
        {L"../evil.dll", false},
        {L"a\\\\b", false},
        {L"a\\", false},
        {L"CON", false},
        {L"sub\\nul.txt", false},
        {L"Lpt1", false},
        {L"aux .dll", false},
        {L"CONOUT$", false},
        {L"conout$.log", false},
        {L"CONIN$", false},
        {L"sub\\Conin$.bak", false},
        {L"CONOUT$ .txt", false},
        {L"COM\u00b9", false},
        {L"com\u00b2.txt", false},
        {L"LPT\u00b3", false},
        {L"lpt0.log", false},
        {L"line\nbreak.txt", false},
        {L"tab\there", false},
        {L"SETTIN~1.JSO", false},
        {L"sub\\progra~1", false},
        {L"a~1", false},
        {L"x~12.txt", false},
        {L"AB~9999", false},
        // The run's mark at the top of the run's folder, in any letter case.
        {L".zabrik-onefile-run", false},
        {L".ZABRIK-Onefile-RUN", false},
        {L"lib\\.zabrik-onefile-run", true},
        {L".zabrik-onefile-run.txt", true},
        {L"file~1.json", true},
        {L"longname~1", true},
        {L"~1", true},
        {L"ab~c.txt", true},
        {L"a b~1.txt", true},
        {(L"lib\\" + std::wstring(255, L'n')).c_str(), true},
        {(L"lib\\" + std::wstring(256, L'n')).c_str(), false},
        {(std::wstring(256, L'\u00e9') + L"\\a.dll").c_str(), false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_safe_entry_name(row.name.c_str()), row.safe) << narrow(row.name);
}

// The bad name comes last, behind two good entries. Those must not be written either, which holds
// only if the whole payload is walked before extraction begins.
TEST_F(PayloadCheckTest, AnUnsafeNameAnywhereStopsTheRunBeforeAnythingIsWritten) {
    fake::set_payload(encode_payload({{u"app.dll", "MZ"}, {u"lib\\ok.dll", "x"}, {u"..\\..\\evil.dll", "payload"}}));
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data holds an unsafe file name '..\\..\\evil.dll'.\n");
    EXPECT_EQ(fake::standard_output(), "");
    EXPECT_TRUE(nothing_written());
}

// Sums for the layout: a name takes 2 bytes per unit with its terminator, so app.dll takes 16,
// followed by 8 bytes of size and the data. The end marker then ends at 3 + 124 + 36 + 79 + 2 =
// 244: cuts from 4 to 243 are damage, and from 244 on the run succeeds.
TEST_F(PayloadCheckTest, APayloadCutAtAnyByteIsDamagedOrWholeAndNeverReadBeyond) {
    const std::string whole = encode_payload({{u"app.dll", std::string(100, 'a')},
                                              {u"sub\\empty.txt", ""},
                                              {u"sub\\deeper\\b.bin", std::string(37, 'b')}});
    // Up to the end marker the payload is incomplete; the trailer is never read.
    const std::size_t end_marker_end = 3 + (16 + 8 + 100) + (28 + 8) + (34 + 8 + 37) + 2;
    // These two checks tie the sum worked out by hand to the real encoding: the marker's two zero
    // bytes, and right before them the end of the last file's data.
    ASSERT_EQ(whole.substr(end_marker_end - 2, 2), std::string(2, '\0'));
    ASSERT_EQ(whole.substr(end_marker_end - 4, 2), "bb");
    for (std::size_t cut = 4; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        SetUp();
        fake::set_payload(whole.substr(0, cut));
        fake::ProcessEnded ended = run_parent();
        if (cut < end_marker_end) {
            EXPECT_EQ(ended.status, 2);
            EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
            EXPECT_TRUE(nothing_written());
        } else {
            EXPECT_EQ(ended.status, 0);
            EXPECT_EQ(fake::standard_error(), "");
        }
    }
}

// The true size is 64. A size of 100 swallows the second entry, 12 + 8 + 16 = 36 bytes, and lands
// exactly on the end marker, so a changed size need not be detectable. The value 1 << 32 becomes 0
// if cut to 32 bits, and the two largest would wrap around when added to a position.
TEST_F(PayloadCheckTest, ChangedSizeFieldsAreCaughtOrReadWithinThePayload) {
    const std::string whole = encode_payload({{u"app.dll", std::string(64, 'a')}, {u"b.bin", std::string(16, 'b')}});
    const std::size_t first_size_at = 3 + 2 * 8;  // "KAX", then app.dll and its terminator
    const std::uint64_t sizes[] = {0, 1, 63, 65, 100, 1ull << 32, ~0ull, ~0ull - 20};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        SetUp();
        std::string changed = whole;
        changed.replace(first_size_at, 8, encode_u64(size));
        fake::set_payload(changed);
        fake::ProcessEnded ended = run_parent();
        // Whatever the walk then finds, it never reads outside the payload
        // (the double's resource is exactly its size), and a refusal writes nothing.
        if (ended.status == 2) EXPECT_TRUE(nothing_written());
        EXPECT_NE(ended.kind, fake::ProcessEnded::aborted);
    }
}

// The console's names and the superscript-digit ports reach a device, not a
// file, in every folder (Wine makes the superscript ones plain files; the rule
// is Windows'): refused before anything is written.
TEST_F(PayloadCheckTest, ConsoleAndPortNamesAreRefusedBeforeAnythingIsWritten) {
    for (const std::u16string name : {u"CONOUT$", u"lib\\CONOUT$.log", u"conin$", u"CONIN$.bak", u"COM\u00b9.txt",
                                       u"lib\\lpt\u00b3"}) {
        SCOPED_TRACE(narrow(std::wstring(name.begin(), name.end())));
        SetUp();
        fake::set_payload(encode_payload({{u"app.dll", "MZ"}, {name, "bytes the console would take"}}));
        fake::ProcessEnded ended = run_parent();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(),
                  "Error, attached data holds an unsafe file name '" + narrow(std::wstring(name.begin(), name.end())) +
                      "'.\n");
        EXPECT_TRUE(nothing_written()) << fake::describe();
    }
}

// Line feed and carriage return are each shown as a question mark, so a name cannot break the
// message into several lines.
TEST_F(PayloadCheckTest, AnUnsafeNameIsShownOnOneLine) {
    fake::set_payload(encode_payload({{u"a\nb\r.dll", "x"}}));
    EXPECT_EQ(run_parent().status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data holds an unsafe file name 'a?b?.dll'.\n");
}

// Put together by hand, because the data must be followed by nothing at all; the entry itself is
// complete.
TEST_F(PayloadCheckTest, AMissingEndMarkerIsDamage) {
    std::string payload = "KAX" + encode_name(u"app.dll") + encode_u64(2) + "MZ";
    fake::set_payload(payload);
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
    EXPECT_TRUE(nothing_written());
}

// With its terminator the name takes 1025 units. It is reported as damage, not as an unsafe name.
TEST_F(PayloadCheckTest, ANameLongerThanTheReaderHoldsIsDamage) {
    fake::set_payload(encode_payload({{std::u16string(1024, u'n'), "x"}}));
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
}

// Twelve bytes are the 3 of KAX and 9 of the name's 16, so the cut falls inside the fifth
// character. The parent id belongs to a process known to the double, which lets the launcher run
// as the child.
TEST_F(PayloadCheckTest, TheChildChecksTooAndLoadsNothingFromADamagedPayload) {
    fake::set_payload(encode_payload({{u"app.dll", "MZ"}}).substr(0, 12));
    platform::DWORD parent = fake::add_process(L"C:\\Apps\\tool.exe");
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(parent));
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"1");
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
    EXPECT_EQ(fake::count_calls("LoadLibraryExW"), 0u);
}

// A component longer than Windows makes: the file could not be made, so it
// is refused before anything is written, in either form.
TEST_F(PayloadCheckTest, ANameComponentLongerThanWindowsMakesIsUnsafe) {
    const std::u16string long_name = u"app." + std::u16string(300, u'\u00e9');
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        SetUp();
        std::string payload = encode_payload({{long_name, "hello"}, {u"b.bin", "b"}}, compressed);
        // The last entry's data, damage that only its decoding would find.
        if (compressed) payload[payload.find(std::string("b\0.\0b\0i\0n\0\0\0", 12)) + 12 + 20] ^= 1;
        fake::set_payload(payload);
        fake::ProcessEnded ended = run_parent();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error().rfind("Error, attached data holds an unsafe file name 'app.", 0), 0u)
            << fake::standard_error();
        EXPECT_TRUE(nothing_written()) << fake::describe();
    }
}

// A file where another entry needs a folder of the same name, or two entries
// of one name: whichever came first, in any letter case, the payload is
// refused as damaged before anything is written, so unpacking threads cannot
// make the report depend on their timing (nor write one file at once).
TEST_F(PayloadCheckTest, AnEntryInThePlaceOfAnotherOrOfItsFolderIsDamage) {
    const std::vector<std::vector<payload_entry>> payloads = {
        {{u"app.dll", "MZ"}, {u"lib", "x"}, {u"lib\\data.bin", "y"}},
        {{u"app.dll", "MZ"}, {u"lib\\data.bin", "y"}, {u"lib", "x"}},
        {{u"app.dll", "MZ"}, {u"LIB\\deeper\\data.bin", "y"}, {u"a.txt", ""}, {u"Lib", "x"}},
        {{u"app.dll", "MZ"}, {u"lib\\data.bin", "y"}, {u"lib\\data.bin\\inner.txt", "z"}},
        {{u"app.dll\\x", "MZ"}, {u"app.dll", "y"}},
        {{u"app.dll", "MZ"}, {u"data.bin", "one"}, {u"data.bin", "two"}},
        {{u"app.dll", "MZ"}, {u"Data.BIN", "one"}, {u"x", "x"}, {u"dATA.bin", ""}},
    };
    for (const auto& entries : payloads) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(narrow(std::wstring(entries[1].name.begin(), entries[1].name.end())) +
                         (compressed ? " compressed" : " stored"));
            SetUp();
            fake::settings().processor_count = compressed ? 4 : 1;
            fake::set_payload(encode_payload(entries, compressed));
            fake::ProcessEnded ended = run_parent();
            EXPECT_EQ(ended.status, 2);
            EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
            EXPECT_TRUE(nothing_written()) << fake::describe();
        }
    }
}

// On a volume with short names, an entry named by another's alias would
// open the other and write over it: refused before anything is written.
TEST_F(PayloadCheckTest, ANameOfTheFormOfAShortAliasIsUnsafe) {
    fake::set_payload(encode_payload({{u"app.dll", "MZ"}, {u"settings.json", "{}"}, {u"SETTIN~1.JSO", "over"}}));
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data holds an unsafe file name 'SETTIN~1.JSO'.\n");
    EXPECT_TRUE(nothing_written());
}

// Names that only begin alike, and folders shared by several entries, are
// no clash.
TEST_F(PayloadCheckTest, NamesThatOnlyBeginAlikeAreNoClash) {
    fake::set_payload(encode_payload({{u"app.dll", "MZ"},
                                      {u"lib.txt", "a"},
                                      {u"lib!", "b"},
                                      {u"lib\\data.bin", "c"},
                                      {u"LIB\\more.bin", "d"},
                                      {u"libs\\x", "e"},
                                      {u"li", "f"}}));
    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(ended.status, 0) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("CreateProcessW"), 1u);
}

}  // namespace
