// The cached run on the simulated system: the first start into a sibling
// moved into place, warm starts that write nothing, repairs, a lost race, a
// killed or stopped first start, the removal of other payloads' caches and
// what it leaves alone. Each start is a process of its own: between starts
// the system closes the files of the one before and its environment goes.
#include "launcher/cached_run.h"

#include "launcher/launcher_main.h"
#include "launcher/run_stop.h"
#include "settings/build_settings.h"
#include "settings/settings_testing.h"

#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <cwchar>
#include <functional>
#include <map>
#include <thread>

namespace {

// The prefix of the paths that the cached run hands to the system.
const std::wstring long_form = L"\\\\?\\";
const std::wstring own_image = L"C:\\Apps\\tool.exe";
const std::wstring cache_template = L"{CACHE_DIR}\\zabrik-onefile\\{PRODUCT}-{PAYLOAD_ID}";
const std::wstring caches = L"C:\\Users\\user\\AppData\\Local\\zabrik-onefile";
const std::wstring identity_a = L"0123456789abcdef";
const std::wstring identity_b = L"fedcba9876543210";
const std::wstring cache_a = caches + L"\\zabrik-launcher-" + identity_a;
const std::wstring cache_b = caches + L"\\zabrik-launcher-" + identity_b;
// The gate of the product's caches: their name without the payload's identity.
const std::wstring gate = caches + L"\\zabrik-launcher-.zabrik-gate";

const std::string module_data = "MZ application";
const std::string library_data(40000, 'd');
const std::string plugin_data = "plug-in";

std::string payload_a() {
    return encode_payload({{u"app.dll", module_data}, {u"lib\\data.bin", library_data}, {u"lib\\p\\plug.dll", plugin_data}});
}
std::string payload_b() { return encode_payload({{u"app.dll", "MZ newer application"}, {u"new.bin", "new"}}); }

int run_code_calls = 0;
std::wstring seen_directory, seen_parent, seen_start, seen_argv0, seen_argument0;
std::function<void()> during_run_code;

int recording_run_code(int, wchar_t** argument_vector) {
    ++run_code_calls;
    seen_argument0 = argument_vector[0];
    seen_directory = fake::variable(L"ZABRIK_ONEFILE_DIRECTORY");
    seen_parent = fake::variable(L"ZABRIK_ONEFILE_PARENT");
    seen_start = fake::variable(L"ZABRIK_ONEFILE_START");
    seen_argv0 = fake::variable(L"ZABRIK_ORIGINAL_ARGV0");
    if (during_run_code) during_run_code();
    return 7;
}

// The user's own files beside the cache folder and around it, each with
// its contents; a folder with a cache's name but without its mark is the
// user's too.
const std::vector<std::pair<std::wstring, std::string>> user_files = {
    {caches + L"\\notes.txt", "mine"},
    {caches + L"\\zabrik-launcher-ffffffffffffffff\\keep.txt", "not a cache"},
    {caches + L"\\zabrik-launcher-" + identity_a + L".backup\\keep.txt", "a backup"},
    {L"C:\\Users\\user\\AppData\\Local\\other\\settings.ini", "other program"},
};

// What a failed repair's line says between the file's name and the reason.
const std::string unrepaired = " (it was missing or of another size than the payload's): ";

// A completion mark's contents: the application's identity, as UTF-16LE.
std::string mark_of(const std::u16string& application) {
    std::string bytes;
    for (char16_t unit : application) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}
// The identity of the build under test: the launcher's default company and product.
const std::string own_mark = mark_of(u"Zabrik\x1fzabrik-launcher");

class CachedRunTest : public LauncherTest {
public:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(own_image, "MZ launcher");
        for (const auto& [path, data] : user_files) fake::add_file(path, data);
        run_code_calls = 0;
        during_run_code = nullptr;
        use_payload(payload_a(), identity_a);
        use_run_mode_for_testing(cached_run_mode);
    }
    void TearDown() override {
        reset_build_settings();
        LauncherTest::TearDown();
    }

    void use_payload(const std::string& payload, const std::wstring& identity) {
        fake::set_payload(payload);
        identity_text = identity;
        use_payload_identity_for_testing(identity_text.c_str());
        std::wstring cache = caches + L"\\zabrik-launcher-" + identity;
        fake::add_module(cache + L"\\app.dll", "run_code", reinterpret_cast<void*>(&recording_run_code));
    }

    // One start of the executable, as a process of its own.
    fake::ProcessEnded start() {
        // The process before has ended: its files are closed, its environment gone.
        fake::close_own_files();
        for (const wchar_t* name : {L"ZABRIK_ONEFILE_PARENT", L"ZABRIK_ONEFILE_START", L"ZABRIK_ONEFILE_DIRECTORY",
                                    L"ZABRIK_ORIGINAL_ARGV0"})
            platform::SetEnvironmentVariableW(name, nullptr);
        reset_launcher_state();
        platform::Sleep(10);  // a later start time
        first_call = fake::calls().size();
        arguments = {typed_argv0, L"report.txt"};
        pointers = {arguments[0].data(), arguments[1].data(), nullptr};
        int returned = 0;
        fake::ProcessEnded ended = fake::run_to_end([&] { returned = run_cached_role(cache_template.c_str(), 2, pointers.data()); });
        if (ended.status == -1) ended.status = returned;
        return ended;
    }

    // The calls of the last start.
    std::vector<fake::Call> calls_of_start() const {
        return {fake::calls().begin() + static_cast<std::ptrdiff_t>(first_call), fake::calls().end()};
    }
    // What the start wrote, the gate aside: a file that goes when its one
    // handle closes, holding nothing.
    std::vector<std::string> writing_calls_of_start() const {
        std::vector<std::string> writes;
        for (const fake::Call& c : calls_of_start())
            if (c.text == long_form + gate) continue;
            else if (c.name == "WriteFile" || c.name == "CreateDirectoryW" || c.name == "MoveFileExW" ||
                c.name == "DeleteFileW" || c.name == "RemoveDirectoryW" || c.name == "SetFileAttributesW" ||
                (c.name == "CreateFileW" && c.number != platform::OPEN_EXISTING))
                writes.push_back(c.name + "(" + narrow(c.text) + ")");
        return writes;
    }

    void expect_user_files_untouched() {
        for (const auto& [path, data] : user_files) {
            EXPECT_TRUE(fake::is_file(path)) << narrow(path);
            EXPECT_EQ(fake::file_data(path), data) << narrow(path);
        }
    }

    // The cache of payload_a, whole, and nothing else of a run's beside it.
    void expect_whole_cache_a(const std::wstring& place = cache_a) {
        EXPECT_EQ(fake::file_data(place + L"\\app.dll"), module_data);
        EXPECT_EQ(fake::file_data(place + L"\\lib\\data.bin"), library_data);
        EXPECT_EQ(fake::file_data(place + L"\\lib\\p\\plug.dll"), plugin_data);
        EXPECT_TRUE(fake::is_file(place + L"\\.zabrik-onefile-" + identity_a));
        EXPECT_EQ(fake::list_tree(place).size(), 6u);
        expect_no_run_leftovers();
    }

    void expect_no_run_leftovers() {
        for (const std::wstring& path : fake::list_tree(caches)) {
            EXPECT_EQ(path.find(L".unpacking-"), std::wstring::npos) << narrow(path);
            EXPECT_EQ(path.find(L".removing-"), std::wstring::npos) << narrow(path);
            EXPECT_EQ(path.find(L".zabrik-repair-"), std::wstring::npos) << narrow(path);
        }
    }

    std::wstring identity_text;
    std::size_t first_call = 0;
    std::vector<std::wstring> arguments;
    std::vector<wchar_t*> pointers;
    std::wstring typed_argv0 = own_image;  // argv[0] as the user's shell passed it
};

TEST_F(CachedRunTest, FirstStartUnpacksIntoASiblingAndMovesItIntoPlaceInOneRename) {
    typed_argv0 = L"tool";
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(run_code_calls, 1);
    expect_whole_cache_a();
    expect_user_files_untouched();

    std::vector<fake::Call> moves = fake::calls_named("MoveFileExW");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(narrow(moves[0].text),
              narrow(long_form + cache_a + L".unpacking-4242-133590384000100000 -> " + long_form + cache_a));
    EXPECT_EQ(moves[0].number, 0u) << "never replaces what is there";
    // The lock beside the sibling is made first and goes when its handle closes.
    std::vector<fake::CreateFileRecord> made;
    std::size_t gates = 0;
    for (const fake::CreateFileRecord& r : fake::create_file_records())
        if (r.path == long_form + gate) {
            ++gates;
            EXPECT_EQ(r.creation_disposition, platform::CREATE_NEW);
            EXPECT_EQ(r.flags_and_attributes, platform::FILE_FLAG_DELETE_ON_CLOSE);
        } else if (r.creation_disposition != platform::OPEN_EXISTING) {
            made.push_back(r);
        }
    EXPECT_EQ(gates, 3u) << "for the look-alike of another cache, the look at the place, the rename";
    EXPECT_FALSE(fake::is_file(gate));
    ASSERT_EQ(made.size(), 5u) << "the lock, the mark, three entries";
    EXPECT_EQ(narrow(made[0].path), narrow(long_form + cache_a + L".unpacking-4242-133590384000100000.lock"));
    EXPECT_EQ(made[0].creation_disposition, platform::CREATE_NEW);
    EXPECT_EQ(made[0].flags_and_attributes, platform::FILE_FLAG_DELETE_ON_CLOSE);
    // The mark first, so that a sibling a killed start leaves is known as the launcher's.
    EXPECT_EQ(narrow(made[1].path),
              narrow(long_form + cache_a + L".unpacking-4242-133590384000100000\\.zabrik-onefile-" + identity_a));
    EXPECT_EQ(made[1].creation_disposition, platform::CREATE_NEW);

    // The application's protocol: this process, the start time, the executable's folder, argv[0].
    EXPECT_EQ(narrow(seen_parent), "4242");
    EXPECT_EQ(narrow(seen_start), "133590384000100000");
    EXPECT_EQ(narrow(seen_directory), "C:\\Apps");
    EXPECT_EQ(narrow(seen_argv0), "tool");
    // run_code gets the executable's full path as argv[0], as the second instance of a fresh run does.
    EXPECT_EQ(narrow(seen_argument0), narrow(own_image));
    EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u) << "the application runs in this process";
}

TEST_F(CachedRunTest, WarmStartWritesNothingAndChecksEachEntryWithoutReadingIt) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(run_code_calls, 2);
    EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{});
    // One look at each entry; under Wine that is cheaper than listing each folder.
    std::size_t looks = 0;
    std::size_t listings = 0;
    for (const fake::Call& c : calls_of_start()) {
        looks += c.name == "GetFileAttributesExW";
        listings += c.name == "FindFirstFileW";
    }
    EXPECT_EQ(looks, 3u);
    EXPECT_EQ(listings, 1u) << "the cache's parent only, for its neighbours";
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// From 512 entries on, the look at the entries is shared among threads; each
// entry is still looked at once, and one that is missing is still put right
// before the application starts.
TEST_F(CachedRunTest, ManyEntriesAreLookedAtOnThreadsAndAMissingOneIsStillPutRight) {
    std::vector<payload_entry> entries = {{u"app.dll", module_data}};
    for (int i = 1; i < 600; ++i) {
        std::string n = std::to_string(i);
        entries.push_back({u"f" + std::u16string(n.begin(), n.end()) + u"\\data.bin", "data " + n});
    }
    use_payload(encode_payload(entries), identity_a);
    fake::settings().processor_count = 8;
    ASSERT_EQ(start().status, 7) << fake::standard_error();

    auto looks_of_start = [&] {
        std::map<std::wstring, int> looks;
        for (const fake::Call& c : calls_of_start())
            if (c.name == "GetFileAttributesExW" && c.text.rfind(long_form + cache_a + L"\\", 0) == 0) ++looks[c.text];
        return looks;
    };
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{});
    std::map<std::wstring, int> looks = looks_of_start();
    EXPECT_EQ(looks.size(), 600u);
    for (const auto& [path, count] : looks) EXPECT_EQ(count, 1) << narrow(path);
    std::size_t threads = 0;
    for (const fake::Call& c : calls_of_start()) threads += c.name == "CreateThread";
    EXPECT_EQ(threads, 3u) << "four shares, one of them the main thread's";

    const std::wstring missing = cache_a + L"\\f557\\data.bin";
    ASSERT_TRUE(platform::DeleteFileW(missing.c_str()));
    during_run_code = [&] { EXPECT_EQ(fake::file_data(missing), "data 557") << "whole before the application runs"; };
    ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(run_code_calls, 3);
    EXPECT_EQ(fake::file_data(missing), "data 557");
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, RemovedAndCutFilesArePutRightBeforeTheApplicationStarts) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    ASSERT_TRUE(platform::DeleteFileW((cache_a + L"\\lib\\p\\plug.dll").c_str()));
    ASSERT_TRUE(platform::RemoveDirectoryW((cache_a + L"\\lib\\p").c_str()));
    fake::add_file(cache_a + L"\\lib\\data.bin", library_data.substr(0, 100));
    during_run_code = [] {
        EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data) << "whole before the application runs";
    };
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(run_code_calls, 2);
    expect_whole_cache_a();
    expect_user_files_untouched();
    // Each repaired file came in by one rename over the entry.
    std::size_t moves = 0;
    for (const fake::Call& c : calls_of_start()) moves += c.name == "MoveFileExW" && c.number == platform::MOVEFILE_REPLACE_EXISTING;
    EXPECT_EQ(moves, 2u);
}

// A folder of the cache swapped for a link to a folder of the user's: the
// repair writes nothing through it, and the application never starts.
TEST_F(CachedRunTest, ARepairNeverWritesThroughALinkPutInPlaceOfACacheFolder) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    fake::add_file(documents + L"\\data.bin", "the user's data");
    fake::add_file(documents + L"\\p\\plug.dll", "the user's plug-in");
    fake::move_tree(cache_a + L"\\lib", caches + L"\\moved_lib");
    fake::add_link(cache_a + L"\\lib", documents, true);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, couldn't put right '" + narrow(cache_a) + "\\lib\\data.bin' in the cache" + unrepaired +
                                           "a folder on its way is a link or no folder, which a repair never writes "
                                           "through.\n");
    EXPECT_EQ(run_code_calls, 1);
    EXPECT_EQ(fake::file_data(documents + L"\\data.bin"), "the user's data");
    EXPECT_EQ(fake::file_data(documents + L"\\p\\plug.dll"), "the user's plug-in");
    EXPECT_EQ(fake::list_tree(documents).size(), 3u) << "nothing was added";
    expect_user_files_untouched();
}

// Whatever stands at the name of a repair's new copy (a copy left by a
// killed repair of the same process id, or a link to a file of the user's)
// goes as itself; nothing is written through it.
TEST_F(CachedRunTest, ARepairWritesItsCopyAfreshNeverThroughWhatStandsAtItsName) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    const std::wstring letter = L"C:\\Users\\user\\Documents\\letter.txt";
    fake::add_file(letter, "the user's letter");
    fake::add_link(cache_a + L"\\lib\\.zabrik-repair-4242", letter, false);
    fake::add_file(cache_a + L"\\lib\\p\\.zabrik-repair-4242", "left by a killed repair");
    fake::add_file(cache_a + L"\\lib\\data.bin", library_data.substr(0, 10));
    ASSERT_TRUE(platform::DeleteFileW((cache_a + L"\\lib\\p\\plug.dll").c_str()));
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(letter), "the user's letter");
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// Names as long as one folder may hold, below a cache folder deep enough
// that every entry's path passes MAX_PATH: the first start makes them (its
// sibling's name leaves room), and a cut one is put right, its repair copy
// named apart from the entry so that no name grows past 255 units.
// Repairs killed before their move leave their copies, and their entry
// wrong: the repair of that entry by a later start removes the copies whose
// processes run no more, and leaves what only looks like one.
TEST_F(CachedRunTest, ARepairRemovesTheCopiesThatKilledRepairsLeftInItsFolder) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    platform::DWORD live = fake::add_process(L"C:\\Apps\\tool.exe");
    const std::wstring lib = cache_a + L"\\lib";
    const std::wstring dead_copy = lib + L"\\.zabrik-repair-77";
    const std::wstring live_copy = lib + L"\\.zabrik-repair-" + std::to_wstring(live);
    fake::add_file(dead_copy, std::string(20000, 'd'));
    fake::add_file(lib + L"\\.zabrik-repair-78", std::string(30000, 'd'));
    fake::add_file(live_copy, "being written");
    fake::add_file(lib + L"\\.zabrik-repair-notes", "the application's");
    fake::add_file(lib + L"\\.zabrik-repair-99999999999\\keep.txt", "a folder");
    ASSERT_TRUE(platform::DeleteFileW((lib + L"\\data.bin").c_str()));
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(lib + L"\\data.bin"), library_data);
    EXPECT_FALSE(fake::is_file(dead_copy));
    EXPECT_FALSE(fake::is_file(lib + L"\\.zabrik-repair-78"));
    EXPECT_EQ(fake::file_data(live_copy), "being written") << "its process runs";
    EXPECT_EQ(fake::file_data(lib + L"\\.zabrik-repair-notes"), "the application's");
    EXPECT_EQ(fake::file_data(lib + L"\\.zabrik-repair-99999999999\\keep.txt"), "a folder");

    // Once that process has ended, the next repair there removes its copy too.
    fake::end_process(live, 0);
    ASSERT_TRUE(platform::DeleteFileW((lib + L"\\p\\plug.dll").c_str()));
    ASSERT_TRUE(platform::DeleteFileW((lib + L"\\data.bin").c_str()));
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_file(live_copy));
    expect_user_files_untouched();
}

// Under Wine a Unix link to a file lists and opens as the file, and a
// deletion through it removes the file: at the name of a dead repair's copy
// or of this run's own, such a link and the user's file it points at stay.
TEST_F(CachedRunTest, UnderWineARepairLeavesUnixLinksAtCopyNamesAndTheirFiles) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    fake::settings().wine = true;
    const std::wstring lib = cache_a + L"\\lib";
    const std::wstring letter = L"C:\\Users\\user\\Documents\\letter.txt";
    const std::wstring notes = L"C:\\Users\\user\\Documents\\notes.txt";
    fake::add_file(letter, "the user's letter");
    fake::add_file(notes, "the user's notes");
    fake::add_unix_link(lib + L"\\.zabrik-repair-77", letter);
    fake::add_unix_link(lib + L"\\p\\.zabrik-repair-4242", notes);
    ASSERT_TRUE(platform::DeleteFileW((lib + L"\\data.bin").c_str()));
    ASSERT_TRUE(platform::DeleteFileW((lib + L"\\p\\plug.dll").c_str()));
    start();
    EXPECT_EQ(fake::file_data(letter), "the user's letter") << fake::standard_error();
    EXPECT_EQ(fake::file_data(notes), "the user's notes") << fake::standard_error();
    EXPECT_TRUE(fake::is_unix_link(lib + L"\\.zabrik-repair-77"));
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, LongNamesAndPathsAreUnpackedAndRepaired) {
    const std::u16string deep = std::u16string(200, u'f');
    const std::u16string long_name = std::u16string(250, u'n');
    const std::string long_data(5000, 'L');
    use_payload(encode_payload({{u"app.dll", module_data},
                                {deep + u"\\" + long_name, long_data},
                                {deep + u"\\" + long_name + u".x", "x"}}),
                identity_a);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    const std::wstring entry = cache_a + L"\\" + std::wstring(deep.begin(), deep.end()) + L"\\" +
                               std::wstring(long_name.begin(), long_name.end());
    ASSERT_GT(entry.size(), 2u * platform::MAX_PATH);
    EXPECT_EQ(fake::file_data(entry), long_data);

    fake::add_file(entry, long_data.substr(0, 100));
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(entry), long_data);
    EXPECT_EQ(fake::file_data(entry + L".x"), "x");
    expect_no_run_leftovers();
    for (const std::wstring& path : fake::list_tree(caches))
        EXPECT_LE(path.size() - path.rfind(L'\\') - 1, 255u) << narrow(path);
}

// A link put at the completion mark's name in the sibling while the first
// start unpacks: the mark is made new, never written through what stands
// there, so the user's file it points at keeps its contents; the start fails
// and deletes its sibling.
TEST_F(CachedRunTest, TheMarkIsNeverWrittenThroughALinkPutAtItsName) {
    const std::wstring letter = L"C:\\Users\\user\\Documents\\letter.txt";
    fake::add_file(letter, "the user's letter");
    // Put at its name as soon as the fresh sibling is there, before the mark is made.
    bool planted = false;
    for (int nth = 1; nth <= 40; ++nth)
        fake::before_call("CreateFileW", nth, [&] {
            for (const std::wstring& path : fake::list_tree(caches))
                if (!planted && path.find(L".unpacking-") != std::wstring::npos && fake::is_directory(path)) {
                    fake::add_link(path + L"\\.zabrik-onefile-" + identity_a, letter, false);
                    planted = true;
                }
        });
    fake::ProcessEnded ended = start();
    EXPECT_TRUE(planted);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error().find("Error, failed to open '"), 0u) << fake::standard_error();
    EXPECT_EQ(fake::file_data(letter), "the user's letter");
    EXPECT_FALSE(fake::is_directory(cache_a));
    fake::close_file_handles_at_exit();  // the lock goes with the process
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

// A link to a file of the user's in place of an entry: the repair's rename
// replaces the link itself, and the file it pointed at keeps its contents.
TEST_F(CachedRunTest, ARepairReplacesALinkAtAnEntrysNameNotWhatItPointsAt) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    const std::wstring letter = L"C:\\Users\\user\\Documents\\letter.txt";
    fake::add_file(letter, "the user's letter");
    ASSERT_TRUE(platform::DeleteFileW((cache_a + L"\\lib\\data.bin").c_str()));
    fake::add_link(cache_a + L"\\lib\\data.bin", letter, false);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(letter), "the user's letter");
    expect_whole_cache_a();
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, ACompressedPayloadIsDecodedOnceAndItsRepairsDecodeToo) {
    const std::string payload = encode_payload({{u"app.dll", module_data}, {u"lib\\data.bin", library_data},
                                                {u"lib\\p\\plug.dll", plugin_data}},
                                               true);
    use_payload(payload, identity_a);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    expect_whole_cache_a();
    // The decoded size is what a warm start checks: nothing is written, and
    // nothing is decoded, so a stream damaged since (of the same identity)
    // goes unread.
    const std::string name = std::string("l\0i\0b\0\\\0d\0a\0t\0a\0.\0b\0i\0n\0\0\0", 26);
    std::size_t stream = payload.find(name) + name.size() + 20;
    ASSERT_LT(decode_entry_size(reinterpret_cast<const unsigned char*>(payload.data()) + stream - 12), library_data.size())
        << "data.bin is deflated";
    std::string damaged = payload;
    damaged[stream + 3] = static_cast<char>(damaged[stream + 3] ^ 0x40);
    fake::set_payload(damaged);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{});
    fake::set_payload(payload);
    fake::add_file(cache_a + L"\\lib\\data.bin", "cut");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// An entry of a compressed payload that deflate did not shrink is carried as
// it is; its repair checks the checksum all the same, so damaged bytes never
// go into the cache.
TEST_F(CachedRunTest, ARepairChecksAnEntryCarriedAsItIsInACompressedPayload) {
    std::string noise(100000, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const std::vector<payload_entry> entries = {{u"app.dll", module_data}, {u"noise.bin", noise}};
    std::string good = encode_payload(entries, true);
    std::size_t data_at = good.find(noise.substr(0, 64));
    ASSERT_NE(data_at, std::string::npos) << "carried as it is";
    use_payload(good, identity_a);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    ASSERT_TRUE(platform::DeleteFileW((cache_a + L"\\noise.bin").c_str()));

    std::string damaged = good;
    damaged[data_at + 5000] ^= 1;
    use_payload(damaged, identity_a);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, couldn't put right '" + narrow(cache_a) + "\\noise.bin' in the cache" + unrepaired +
                                           "the executable's copy of it is damaged.\n");
    EXPECT_EQ(run_code_calls, 1) << "the application did not start on damaged bytes";
    EXPECT_FALSE(fake::is_file(cache_a + L"\\noise.bin")) << "no damaged bytes in the cache";
    expect_no_run_leftovers();

    use_payload(good, identity_a);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_TRUE(fake::file_data(cache_a + L"\\noise.bin") == noise);
}

// A compressed entry's checksum holds its name: one changed byte of the name
// stops the first start, and a repair, before the application starts on a
// file of another name.
TEST_F(CachedRunTest, ACompressedEntryWhoseNameChangedIsNeitherUnpackedNorPutRight) {
    const std::string good = encode_payload({{u"app.dll", module_data}, {u"lib\\data.bin", library_data},
                                             {u"lib\\p\\plug.dll", plugin_data}},
                                            true);
    std::string renamed = good;
    std::size_t name_at = renamed.find(std::string("d\0a\0t\0a\0.\0b\0i\0n\0", 16));
    ASSERT_NE(name_at, std::string::npos);
    renamed[name_at + 2] = 'b';  // lib\dbta.bin
    const std::wstring renamed_file = cache_a + L"\\lib\\dbta.bin";

    use_payload(renamed, identity_a);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
    EXPECT_EQ(run_code_calls, 0);
    EXPECT_FALSE(fake::is_directory(cache_a)) << fake::describe();
    fake::close_own_files();  // the process has ended: its lock goes
    expect_no_run_leftovers();

    use_payload(good, identity_a);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    use_payload(renamed, identity_a);
    std::size_t said_before = fake::standard_error().size();
    ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error().substr(said_before),
              "Error, couldn't put right '" + narrow(renamed_file) + "' in the cache" + unrepaired +
                  "the executable's copy of it is damaged.\n");
    EXPECT_EQ(run_code_calls, 1) << "only the good payload's start ran the application";
    EXPECT_FALSE(fake::is_file(renamed_file));
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// Another first start moves its cache into place between this start's look
// at the mark (none yet) and its look at the cache's place (a folder now):
// the folder is that cache, and the start runs from it.
TEST_F(CachedRunTest, ACacheMovedIntoPlaceDuringTheStartsLooksIsUsed) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    // Where in a start the mark is opened.
    std::size_t opens_before = fake::count_calls("CreateFileW");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    std::size_t mark_open = 0, opens = 0;
    for (const fake::Call& c : calls_of_start()) {
        if (c.name != "CreateFileW") continue;
        ++opens;
        if (c.text.find(L".zabrik-onefile-") != std::wstring::npos && mark_open == 0) mark_open = opens;
    }
    ASSERT_GT(mark_open, 0u);
    std::size_t opens_of_start = fake::count_calls("CreateFileW") - opens_before;
    // The next start's first look finds no mark.
    fake::fail_call("CreateFileW", static_cast<int>(opens_before + opens_of_start + mark_open),
                    platform::ERROR_FILE_NOT_FOUND);
    run_code_calls = 0;
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(fake::standard_error(), "");
    EXPECT_EQ(run_code_calls, 1);
    expect_whole_cache_a();
}

// The application rewrote one of its files to another size, and its run
// still holds the file open: a second start can put it right only once that
// run has ended, and its line says which file and why.
TEST_F(CachedRunTest, AFileARunHoldsOpenIsNamedWithWhyItCannotBePutRight) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    fake::add_file(cache_a + L"\\lib\\data.bin", "rewritten by the application");
    fake::hold_file(cache_a + L"\\lib\\data.bin", UINT64_MAX);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(),
              "Error, couldn't put right '" + narrow(cache_a) + "\\lib\\data.bin' in the cache" + unrepaired +
                  "a run of the application may hold it open; start again once none runs ([Error 5] Access is "
                  "denied.\r\n)\n");
    EXPECT_EQ(run_code_calls, 1);
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), "rewritten by the application");
    expect_no_run_leftovers();
}

TEST_F(CachedRunTest, ARepairThatFailsNeverStartsTheApplication) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    ASSERT_TRUE(platform::DeleteFileW((cache_a + L"\\lib\\data.bin").c_str()));
    fake::fail_call("MoveFileExW", static_cast<int>(fake::count_calls("MoveFileExW")) + 1, platform::ERROR_ACCESS_DENIED);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, couldn't put right '" + narrow(cache_a) + "\\lib\\data.bin' in the cache" + unrepaired +
                                           "a run of the application may hold it open; start again once none runs "
                                           "([Error 5] Access is denied.\r\n)\n");
    EXPECT_EQ(run_code_calls, 1);
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, AStartThatLosesTheRaceDeletesItsSiblingAndUsesTheWinnersCache) {
    // Another start moves its whole cache into place while this one is about to.
    fake::before_call("MoveFileExW", 1, [] {
        fake::add_file(cache_a + L"\\app.dll", module_data);
        fake::add_file(cache_a + L"\\lib\\data.bin", library_data);
        fake::add_file(cache_a + L"\\lib\\p\\plug.dll", plugin_data);
        fake::add_file(cache_a + L"\\.zabrik-onefile-" + identity_a, "the winner's");
    });
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(run_code_calls, 1);
    EXPECT_EQ(fake::file_data(cache_a + L"\\.zabrik-onefile-" + identity_a), "the winner's");
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// The loser's sibling meets a hold that passes (another start looking at
// the siblings beside the cache): its deletion is tried again, as a fresh
// run's is, and nothing of it stays.
TEST_F(CachedRunTest, ALosersSiblingHeldForAMomentIsDeletedOnASecondTry) {
    std::wstring sibling = cache_a + L".unpacking-4242-133590384000100000";
    fake::before_call("MoveFileExW", 1, [sibling] {
        fake::add_file(cache_a + L"\\app.dll", module_data);
        fake::add_file(cache_a + L"\\lib\\data.bin", library_data);
        fake::add_file(cache_a + L"\\lib\\p\\plug.dll", plugin_data);
        fake::add_file(cache_a + L"\\.zabrik-onefile-" + identity_a, "the winner's");
        fake::hold_file(sibling + L"\\.zabrik-onefile-" + identity_a, fake::clock_ms() + 150);
    });
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(sibling)) << "the loser's sibling stayed";
    expect_whole_cache_a();
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, AKilledFirstStartLeavesNoCacheAndTheNextStartRemovesItsSibling) {
    // Killed while writing its second file (after its mark's identity and
    // its first file); the system closes its files, so its lock goes.
    fake::before_call("WriteFile", 3, [] { platform::ExitProcess(1); });
    ASSERT_EQ(start().kind, fake::ProcessEnded::exit_process_called);
    EXPECT_FALSE(fake::is_directory(cache_a)) << "nothing in the cache's place";
    std::wstring stale = cache_a + L".unpacking-4242-133590384000100000";
    ASSERT_TRUE(fake::is_directory(stale));

    // A first start that is still unpacking: its lock is open, its sibling stays.
    std::wstring live = cache_a + L".unpacking-77-1";
    fake::add_file(live + L"\\app.dll", "MZ");
    fake::add_file(live + L".lock");
    fake::hold_file(live + L".lock", UINT64_MAX);

    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(stale));
    EXPECT_EQ(fake::file_data(live + L"\\app.dll"), "MZ");
    EXPECT_TRUE(fake::is_file(live + L".lock"));
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data);
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, AStopDuringTheFirstStartsUnpackingDeletesItsSiblingAndLeavesNoCache) {
    fake::before_call("WriteFile", 2, [] {
        fake::start_console_event(platform::CTRL_C_EVENT);
        while (!stop_was_requested()) std::this_thread::yield();
    });
    fake::ProcessEnded ended = start();
    fake::join_console_events();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system) << "the default handling ends the process";
    EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(run_code_calls, 0);
    EXPECT_FALSE(fake::is_directory(cache_a));
    fake::close_own_files();
    expect_no_run_leftovers();
    for (const std::wstring& path : fake::list_tree(caches))
        EXPECT_EQ(path.find(L".lock"), std::wstring::npos) << narrow(path);
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, AStopDuringACachedRunDeletesNothingOfTheCache) {
    // The first start's handler stays registered; once the cache is in place it deletes nothing.
    during_run_code = [] { EXPECT_EQ(fake::raise_console_event(platform::CTRL_C_EVENT), platform::FALSE); };
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    expect_whole_cache_a();
    // A warm start registers no handler: the system's default handling ends it.
    std::size_t handlers = fake::count_calls("SetConsoleCtrlHandler");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("SetConsoleCtrlHandler"), handlers);
    EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{});
    expect_whole_cache_a();
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, ANewerPayloadRemovesTheOldCacheOnceNoRunUsesIt) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    use_payload(payload_b(), identity_b);
    // The old payload's run still runs: its mark is open and its module loaded.
    first_call = fake::calls().size();
    reset_launcher_state();
    for (const wchar_t* name : {L"ZABRIK_ONEFILE_PARENT", L"ZABRIK_ONEFILE_START"})
        platform::SetEnvironmentVariableW(name, nullptr);
    arguments = {own_image, L"report.txt"};
    pointers = {arguments[0].data(), arguments[1].data(), nullptr};
    int status = 0;
    fake::run_to_end([&] { status = run_cached_role(cache_template.c_str(), 2, pointers.data()); });
    EXPECT_EQ(status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data) << "a cache in use is left alone";
    EXPECT_TRUE(fake::is_file(cache_a + L"\\.zabrik-onefile-" + identity_a));
    EXPECT_EQ(fake::file_data(cache_b + L"\\new.bin"), "new");

    // Once the old run has ended, the next start removes its cache.
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(cache_a));
    EXPECT_EQ(fake::file_data(cache_b + L"\\new.bin"), "new");
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

// A helper that the old build's application left running, with a DLL of
// the old cache loaded and no handle open: Windows would let the folder be
// moved, and the DLL stay behind in a half-removed cache. The old cache
// stays whole until no process runs from it.
TEST_F(CachedRunTest, AnOldCacheThatAProcessStillRunsFromStaysWhole) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    platform::DWORD helper = fake::add_process(L"C:\\Users\\user\\AppData\\Local\\Temp\\helper.exe");
    fake::add_process_module(helper, cache_a + L"\\lib\\p\\plug.dll");
    use_payload(payload_b(), identity_b);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data) << "a cache a process runs from stays";
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\p\\plug.dll"), plugin_data);
    EXPECT_TRUE(fake::is_file(cache_a + L"\\.zabrik-onefile-" + identity_a));
    expect_no_run_leftovers();

    fake::end_process(helper, 0);
    fake::end_process_module(cache_a + L"\\lib\\p\\plug.dll");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(cache_a)) << "removed once nothing runs from it";
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

// A run that holds the old cache's mark uses it: the start of a newer build
// sees that before it moves anything, and leaves the cache where it is.
TEST_F(CachedRunTest, AnOldCacheWhoseMarkARunHoldsIsNotEvenMoved) {
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    use_payload(payload_b(), identity_b);
    fake::hold_file(cache_a + L"\\.zabrik-onefile-" + identity_a, UINT64_MAX);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    for (const fake::Call& c : calls_of_start())
        if (c.name == "MoveFileExW") EXPECT_EQ(c.text.find(identity_a), std::wstring::npos) << narrow(c.text);
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data);
    expect_no_run_leftovers();
}

// What a removal deletes goes by the same walk as a fresh run's cleanup: a
// link inside an old cache or a stale sibling goes as a link, and the
// user's folders it points at keep everything.
TEST_F(CachedRunTest, TheRemovalOfOldCachesAndStaleSiblingsNeverFollowsALink) {
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    const std::wstring pictures = L"C:\\Users\\user\\Pictures";
    fake::add_file(documents + L"\\letter.txt", "the user's letter");
    fake::add_file(pictures + L"\\photo.jpg", "the user's photo");
    fake::add_file(cache_b + L"\\app.dll", "MZ older");
    fake::add_file(cache_b + L"\\.zabrik-onefile-" + identity_b, own_mark);
    fake::add_link(cache_b + L"\\documents", documents, true);
    fake::add_link(cache_b + L"\\letter.txt", documents + L"\\letter.txt", false);
    std::wstring stale = cache_a + L".unpacking-77-1";
    fake::add_file(stale + L"\\app.dll", "MZ");
    fake::add_file(stale + L"\\.zabrik-onefile-" + identity_a, own_mark);
    fake::add_link(stale + L"\\lib\\pictures", pictures, true);

    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(cache_b));
    EXPECT_FALSE(fake::is_directory(stale));
    EXPECT_EQ(fake::file_data(documents + L"\\letter.txt"), "the user's letter");
    EXPECT_EQ(fake::file_data(pictures + L"\\photo.jpg"), "the user's photo");
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// The index in calls of the first call at or after from that matches.
std::size_t index_of(const std::vector<fake::Call>& calls, std::size_t from,
                     const std::function<bool(const fake::Call&)>& matches) {
    for (std::size_t i = from; i < calls.size(); ++i)
        if (matches(calls[i])) return i;
    return calls.size();
}

// Two builds of one product started together: the one's look at the other's
// cache and its move aside, and the other's rename of its first start's
// sibling into place and its open of the mark, each pair under the gate, so
// that no look comes between a rename and the open that uses it.
TEST_F(CachedRunTest, TheGateCoversTheRenameWithItsOpenAndTheLookWithItsMoveAside) {
    bool held_at_rename = false;
    platform::DWORD refused_with = 0;
    fake::before_call("MoveFileExW", 1, [&] {
        held_at_rename = fake::is_file(gate);
        platform::HANDLE other = platform::CreateFileW((long_form + gate).c_str(), platform::GENERIC_WRITE, 0, nullptr,
                                                       platform::CREATE_NEW, platform::FILE_FLAG_DELETE_ON_CLOSE,
                                                       nullptr);
        refused_with = other == platform::INVALID_HANDLE_VALUE ? platform::GetLastError() : 0;
        if (other != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(other);
    });
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_TRUE(held_at_rename);
    EXPECT_EQ(refused_with, platform::ERROR_FILE_EXISTS) << "another start waits at the gate";
    std::vector<fake::Call> calls = calls_of_start();
    std::size_t rename = index_of(calls, 0, [](const fake::Call& c) { return c.name == "MoveFileExW"; });
    std::size_t opened = index_of(calls, rename, [](const fake::Call& c) {
        return c.name == "CreateFileW" && c.text == long_form + cache_a + L"\\.zabrik-onefile-" + identity_a;
    });
    std::size_t closed = index_of(calls, rename, [](const fake::Call& c) { return c.name == "CloseHandle"; });
    EXPECT_LT(opened, closed) << "the mark is opened before the gate is released";
    expect_whole_cache_a();

    // A newer build: its look at the old cache's mark and its move of it aside, under the gate.
    use_payload(payload_b(), identity_b);
    bool held_at_move = false;
    fake::before_call("MoveFileExW", 2, [&] { held_at_move = fake::is_file(gate); });
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_TRUE(held_at_move);
    calls = calls_of_start();
    std::size_t gate_taken = index_of(calls, 0, [](const fake::Call& c) { return c.text == long_form + gate; });
    std::size_t look = index_of(calls, 0, [](const fake::Call& c) {
        return c.name == "CreateFileW" && c.text == long_form + cache_a + L"\\.zabrik-onefile-" + identity_a;
    });
    EXPECT_LT(gate_taken, look);
    EXPECT_FALSE(fake::is_directory(cache_a));
    EXPECT_FALSE(fake::is_file(gate));
    expect_no_run_leftovers();
    expect_user_files_untouched();
}

// Only a folder that carries this application's completion mark, which no
// run holds, is a cache moved aside to be removed: look-alikes of the user's
// with the names of the launcher's folders stay, and so do those of another
// application or in use. A removal cut short by a file it cannot delete
// keeps the mark, and a later start ends it.
TEST_F(CachedRunTest, OnlyThisApplicationsUnusedCachesMovedAsideAreRemoved) {
    const std::wstring mark_b = L"\\.zabrik-onefile-" + identity_b;
    struct row {
        std::wstring folder;
        std::string mark;  // none when empty
        bool removed;
    };
    const std::vector<row> rows = {
        {cache_a + L".removing-old", "", false},
        {cache_b + L".removing-old", "", false},
        {cache_b + L".removing-77-1", "", false},
        {cache_b + L".removing-77-2", mark_of(u"Other\x1fzabrik-launcher"), false},
        {cache_b + L".removing-77-3", own_mark, true},
        {cache_b + L".alt.removing-77-4", own_mark, true},
    };
    for (const row& r : rows) {
        fake::add_file(r.folder + L"\\notes.txt", "the user's notes");
        fake::add_file(r.folder + L"\\lib\\data.bin", "data");
        if (!r.mark.empty()) fake::add_file(r.folder + mark_b, r.mark);
    }
    const std::wstring held = cache_b + L".removing-77-5";
    fake::add_file(held + L"\\lib\\data.bin", "data");
    fake::add_file(held + mark_b, own_mark);
    fake::hold_file(held + mark_b, UINT64_MAX);
    const std::wstring cut_short = cache_b + L".removing-77-6";
    fake::add_file(cut_short + L"\\app.dll", "MZ");
    fake::add_file(cut_short + L"\\lib\\open.bin", "held by a process");
    fake::add_file(cut_short + mark_b, own_mark);
    fake::hold_file(cut_short + L"\\lib\\open.bin", fake::clock_ms() + 15);

    ASSERT_EQ(start().status, 7) << fake::standard_error();
    for (const row& r : rows) {
        EXPECT_EQ(!fake::is_directory(r.folder), r.removed) << narrow(r.folder);
        if (!r.removed) EXPECT_EQ(fake::file_data(r.folder + L"\\notes.txt"), "the user's notes") << narrow(r.folder);
    }
    EXPECT_EQ(fake::file_data(held + L"\\lib\\data.bin"), "data") << "a run holds its mark";
    EXPECT_FALSE(fake::is_file(cut_short + L"\\app.dll"));
    EXPECT_TRUE(fake::is_file(cut_short + L"\\lib\\open.bin"));
    EXPECT_EQ(fake::file_data(cut_short + mark_b), own_mark) << "the mark goes last";

    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(cut_short)) << "ended by a later start";
    EXPECT_TRUE(fake::is_directory(held));
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data);
    expect_user_files_untouched();
}

// A first start's sibling is the launcher's by the mark it makes first:
// folders of the user's named like one stay, with or without a lock file
// beside them, and so does one that another application's start left; a
// dead start's sibling of this application goes.
TEST_F(CachedRunTest, OnlyADeadFirstStartsSiblingOfThisApplicationIsRemoved) {
    struct row {
        std::wstring folder;
        std::string mark;  // none when empty
        bool lock;
        bool removed;
    };
    const std::vector<row> rows = {
        {cache_a + L".unpacking-notes", "", false, false},
        {cache_b + L".unpacking-notes", "", true, false},
        {cache_a + L".unpacking-77-1", "", false, false},
        {cache_a + L".unpacking-77-2", mark_of(u"Other\x1fzabrik-launcher"), false, false},
        {cache_a + L".unpacking-77-3", own_mark, true, true},
        {cache_b + L".unpacking-77-4", own_mark, false, true},
    };
    for (const row& r : rows) {
        fake::add_file(r.folder + L"\\notes.txt", "the user's notes");
        std::wstring identity = r.folder.find(identity_a) != std::wstring::npos ? identity_a : identity_b;
        if (!r.mark.empty()) fake::add_file(r.folder + L"\\.zabrik-onefile-" + identity, r.mark);
        if (r.lock) fake::add_file(r.folder + L".lock");
    }
    // A lock that a start left without its sibling is empty; a file of that name that holds anything is the user's.
    const std::wstring left_lock = cache_a + L".unpacking-77-5.lock";
    const std::wstring users_file = cache_a + L".unpacking-notes.txt.lock";
    fake::add_file(left_lock);
    fake::add_file(users_file, "the user's");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    for (const row& r : rows) {
        EXPECT_EQ(!fake::is_directory(r.folder), r.removed) << narrow(r.folder);
        if (!r.removed) EXPECT_EQ(fake::file_data(r.folder + L"\\notes.txt"), "the user's notes") << narrow(r.folder);
        if (r.removed) EXPECT_FALSE(fake::is_file(r.folder + L".lock")) << narrow(r.folder);
    }
    EXPECT_FALSE(fake::is_file(left_lock));
    EXPECT_EQ(fake::file_data(users_file), "the user's");
    EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), library_data);
    expect_user_files_untouched();
}

// A file of the user's at the gate's name is never touched: the start waits
// its while, leaves the other caches as they are, and runs.
TEST_F(CachedRunTest, WithoutTheGateAStartLeavesOtherCachesAndStillRuns) {
    fake::add_file(gate, "the user's");
    fake::add_file(cache_b + L"\\app.dll", "MZ older");
    fake::add_file(cache_b + L"\\.zabrik-onefile-" + identity_b, own_mark);
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 7) << fake::standard_error();
    EXPECT_EQ(fake::standard_error(), "");
    EXPECT_EQ(fake::file_data(gate), "the user's");
    EXPECT_EQ(fake::file_data(cache_b + L"\\app.dll"), "MZ older");
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// Two applications whose modules have one name share the product's folder
// name; an old cache is this application's only when its mark names it.
TEST_F(CachedRunTest, AnOldCacheIsRemovedOnlyWhenItsMarkNamesThisApplication) {
    EXPECT_EQ(std::wcslen(application_identity_setting), 22u) << "the launcher's default company and product";
    struct row {
        const char* what;
        std::string mark;
        bool removed;
    };
    const std::vector<row> rows = {
        {"this application's", own_mark, true},
        {"another company's", mark_of(u"Other\x1fzabrik-launcher"), false},
        {"one more unit", own_mark + std::string("x\0", 2), false},
        {"one unit less", own_mark.substr(0, own_mark.size() - 2), false},
        {"an odd byte more", own_mark + "x", false},
        {"an empty mark (no identity recorded)", "", false},
    };
    for (const row& r : rows) {
        fake::add_file(cache_b + L"\\app.dll", "MZ the other one");
        fake::add_file(cache_b + L"\\.zabrik-onefile-" + identity_b, r.mark);
        ASSERT_EQ(start().status, 7) << r.what << ": " << fake::standard_error();
        EXPECT_EQ(!fake::is_directory(cache_b), r.removed) << r.what;
        if (!r.removed) {
            EXPECT_EQ(fake::file_data(cache_b + L"\\app.dll"), "MZ the other one") << r.what;
            EXPECT_EQ(fake::file_data(cache_b + L"\\.zabrik-onefile-" + identity_b), r.mark) << r.what;
        }
        expect_whole_cache_a();
    }
    // The first start recorded this application in its own mark.
    EXPECT_EQ(fake::file_data(cache_a + L"\\.zabrik-onefile-" + identity_a), own_mark);
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, CacheDirComesFromLocalAppDataWithoutAskingTheShell) {
    // Without the variable, or with one that is no absolute path, the shell answers.
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 1u);
    fake::set_variable(L"LOCALAPPDATA", L"relative\\folder");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 2u);

    std::wstring local = L"C:\\Users\\user\\Local Data";
    fake::add_directory(local);
    fake::add_module(local + L"\\zabrik-onefile\\zabrik-launcher-" + identity_a + L"\\app.dll", "run_code",
                     reinterpret_cast<void*>(&recording_run_code));
    fake::set_variable(L"LOCALAPPDATA", local + L"\\");
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("SHGetFolderPathW"), 2u) << "no shell for a cached run's {CACHE_DIR}";
    EXPECT_EQ(fake::file_data(local + L"\\zabrik-onefile\\zabrik-launcher-" + identity_a + L"\\lib\\data.bin"),
              library_data);
    expect_whole_cache_a();
    expect_user_files_untouched();
}

// A folder in the cache's place without its mark (deleted by a cleaning
// tool, or a folder of the user's) is not provably the cache's: it stays as
// it is, and the cache has its second place beside it, which the next start
// uses again; each start says so once. With both places taken, the run ends.
TEST_F(CachedRunTest, AFolderInTheCachesPlaceWithoutItsMarkStaysAndTheCacheGoesBesideIt) {
    const std::wstring second = cache_a + L".alt";
    fake::add_module(second + L"\\app.dll", "run_code", reinterpret_cast<void*>(&recording_run_code));
    fake::add_file(cache_a + L"\\app.dll", "the user's");
    fake::add_file(cache_a + L"\\lib\\data.bin", "the user's too");
    const std::string note = "Note, '" + narrow(cache_a) +
                             "' is in the cache folder's place but is no cache of this payload: it stays as it is, "
                             "and the application runs from '" + narrow(second) + "'.\n";
    for (int round = 0; round < 2; ++round) {
        std::size_t said = fake::standard_error().size();
        fake::ProcessEnded ended = start();
        EXPECT_EQ(ended.status, 7) << round;
        EXPECT_EQ(fake::standard_error().substr(said), note) << round;
        EXPECT_EQ(fake::file_data(cache_a + L"\\app.dll"), "the user's");
        EXPECT_EQ(fake::file_data(cache_a + L"\\lib\\data.bin"), "the user's too");
        EXPECT_EQ(fake::list_tree(cache_a).size(), 3u);
        expect_whole_cache_a(second);
        EXPECT_EQ(narrow(seen_parent), "4242");
        for (const std::string& write : writing_calls_of_start())
            EXPECT_EQ(write.find(narrow(cache_a) + "\\"), std::string::npos) << write;
        if (round == 1) EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{}) << "the second place is reused";
    }
    EXPECT_EQ(run_code_calls, 2);

    // A newer build removes the second place as it removes a cache, and leaves the folder.
    use_payload(payload_b(), identity_b);
    ASSERT_EQ(start().status, 7) << fake::standard_error();
    EXPECT_FALSE(fake::is_directory(second));
    EXPECT_EQ(fake::file_data(cache_a + L"\\app.dll"), "the user's");
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, WithBothPlacesOfTheCacheTakenNothingIsWrittenAndTheRunEnds) {
    fake::add_file(cache_a + L"\\app.dll", "the user's");
    fake::add_file(cache_a + L".alt\\app.dll", "the user's second");
    fake::ProcessEnded ended = start();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, '" + narrow(cache_a) +
                                          ".alt' is in the cache folder's place but is no cache of this payload.\n");
    EXPECT_EQ(writing_calls_of_start(), std::vector<std::string>{});
    EXPECT_EQ(fake::file_data(cache_a + L"\\app.dll"), "the user's");
    EXPECT_EQ(fake::file_data(cache_a + L".alt\\app.dll"), "the user's second");
    EXPECT_EQ(run_code_calls, 0);
    expect_user_files_untouched();
}

TEST_F(CachedRunTest, TheLauncherTakesTheCachedRunFromItsRunMode) {
    use_run_mode_for_testing(cached_run_mode);
    // The build's own template, {TEMP}\onefile_{PID}_{TIME}, as the cache's place.
    std::wstring place = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";
    fake::add_module(place + L"\\app.dll", "run_code", reinterpret_cast<void*>(&recording_run_code));
    std::vector<std::wstring> args = {own_image};
    std::vector<wchar_t*> argv = {args[0].data(), nullptr};
    int status = 0;
    fake::ProcessEnded ended = fake::run_to_end([&] { status = launcher_main(1, argv.data()); });
    EXPECT_EQ(ended.status, -1) << fake::standard_error();
    EXPECT_EQ(status, 7);
    EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u);
    EXPECT_EQ(fake::file_data(place + L"\\lib\\data.bin"), library_data) << "the folder stays";
    EXPECT_TRUE(fake::is_file(place + L"\\.zabrik-onefile-" + identity_a));
}

}  // namespace
