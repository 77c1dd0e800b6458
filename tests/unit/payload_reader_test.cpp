// Walking a payload with the launcher's reader: lookup of the resource, the
// header test, names and sizes at the odd offsets the layout gives them, and
// the limits of a name.
#include "payload/payload_reader.h"

#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <string>
#include <vector>

namespace {

// The reads and paths of the tests' runs, as a run makes and hands them down.
payload_reader test_reader;

class PayloadReaderTest : public LauncherTest {
protected:
    // Attaches bytes as resource 27 and accepts its header.
    void load(const std::string& bytes) {
        fake::set_payload(bytes);
        ASSERT_EQ(find_payload(test_reader), bytes.size());
        ASSERT_TRUE(accept_payload_header(test_reader));
        start = test_reader.payload_cursor - 3;
    }
    std::size_t offset() const { return static_cast<std::size_t>(test_reader.payload_cursor - start); }
    static std::u16string name_read() {
        std::u16string name;
        for (const wchar_t* p = test_reader.entry_name; *p != 0; ++p) name += static_cast<char16_t>(*p);
        return name;
    }
    const unsigned char* start = nullptr;
};

TEST_F(PayloadReaderTest, WalksEveryEntryToTheEndMarker) {
    std::string big(70000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
    std::vector<payload_entry> entries = {
        {u"Quillbrook_v6.1.dll", "MZ module"},
        {u"PyQt5\\Qt\\.keep_dir.txt", ""},
        {u"b", "x"},
        {u"PyQt5\\qt-plugins\\platforms\\qwindows.dll", big},
    };
    load(encode_payload(entries));

    std::size_t expected_offset = 3;
    for (const payload_entry& entry : entries) {
        SCOPED_TRACE(narrow(std::wstring(entry.name.begin(), entry.name.end())));
        ASSERT_FALSE(read_entry_name(test_reader));
        EXPECT_EQ(name_read(), entry.name);
        expected_offset += 2 * (entry.name.size() + 1);
        EXPECT_EQ(offset(), expected_offset) << "the cursor stands on the size field";
        EXPECT_EQ(read_entry_size(test_reader), entry.data.size());
        expected_offset += 8;
        ASSERT_EQ(offset(), expected_offset);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(test_reader.payload_cursor), entry.data.size()), entry.data);
        test_reader.payload_cursor += entry.data.size();
        expected_offset += entry.data.size();
    }
    EXPECT_TRUE(read_entry_name(test_reader));
    EXPECT_EQ(test_reader.entry_name[0], 0);
    EXPECT_EQ(offset(), expected_offset + 2) << "the cursor stands on the zero fill";
}

TEST_F(PayloadReaderTest, NamesAndSizesAtOddOffsetsReadByteWise) {
    // "KAX" puts the first name at offset 3 and, with a one-unit name, the
    // size at offset 7; a zero-size entry puts the next name right behind
    // its size field, at offset 15, and that name's size at 21.
    load(encode_payload({{u"a", ""}, {u"cd", "xyz"}}));
    ASSERT_FALSE(read_entry_name(test_reader));
    EXPECT_EQ(name_read(), u"a");
    EXPECT_EQ(offset(), 7u);
    EXPECT_EQ(read_entry_size(test_reader), 0u);
    EXPECT_EQ(offset(), 15u);
    ASSERT_FALSE(read_entry_name(test_reader)) << "the next name starts right after a zero size";
    EXPECT_EQ(name_read(), u"cd");
    EXPECT_EQ(offset(), 21u);
    EXPECT_EQ(read_entry_size(test_reader), 3u);
}

TEST_F(PayloadReaderTest, SizesAreFullSixtyFourBitLittleEndianValues) {
    const std::uint64_t sizes[] = {0x100000000ull, 0x100000002ull, 0x0807060504030201ull, 0xFEDCBA9876543210ull,
                                   0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFull};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        fake::reset();
        reset_launcher_state();
        // Only the size is read: no data follows, as the reader does not look.
        load("KAX" + encode_name(u"big.bin") + encode_u64(size));
        ASSERT_FALSE(read_entry_name(test_reader));
        EXPECT_EQ(read_entry_size(test_reader), size);
    }
}

TEST_F(PayloadReaderTest, EndMarkerRightAfterTheHeaderMeansNoEntries) {
    std::string bytes = encode_payload({});
    EXPECT_EQ(bytes, std::string("KAX\0\0\0\0\0", 8) + encode_u64(8));
    load(bytes);
    EXPECT_TRUE(read_entry_name(test_reader));
    EXPECT_EQ(offset(), 5u);
}

TEST_F(PayloadReaderTest, NonAsciiNamesKeepTheirCodeUnits) {
    const std::u16string name = u"donn\u00e9es\\\u4e2d\u6587\\\U0001F600 \u20ac.txt";
    ASSERT_EQ(name.size(), 19u) << "the emoji is two surrogate units";
    load(encode_payload({{name, "1"}}));
    ASSERT_FALSE(read_entry_name(test_reader));
    EXPECT_EQ(name_read(), name);
    EXPECT_EQ(test_reader.entry_name[name.size()], 0);
    EXPECT_EQ(read_entry_size(test_reader), 1u);
}

TEST_F(PayloadReaderTest, NameOf1023UnitsFitsAndOf1024IsAFatalOverflow) {
    std::u16string longest(1023, u'n');
    longest.back() = u'z';
    load(encode_payload({{longest, "d"}}));
    ASSERT_FALSE(read_entry_name(test_reader));
    EXPECT_EQ(name_read(), longest);
    EXPECT_EQ(read_entry_size(test_reader), 1u);

    fake::reset();
    reset_launcher_state();
    load(encode_payload({{std::u16string(1024, u'n'), "d"}}));
    fake::ProcessEnded ended = fake::run_to_end([] { read_entry_name(test_reader); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "") << "a fatal stop prints nothing";
}

TEST_F(PayloadReaderTest, FindPayloadAsksForResource27OfTypeRcdata) {
    fake::set_payload(encode_payload({{u"a", "b"}}));
    find_payload(test_reader);
    auto lookups = fake::calls_named("FindResourceA");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].number, 27u);
    EXPECT_EQ(fake::count_calls("LoadResource"), 1u);
    EXPECT_EQ(fake::count_calls("LockResource"), 1u);
    EXPECT_EQ(fake::count_calls("SizeofResource"), 1u);
}

TEST_F(PayloadReaderTest, MissingOrUnloadableResourceLeavesNoCursorAndNoHeader) {
    struct Row {
        const char* what;
        bool attached;
        const char* failing_call;
    } rows[] = {
        {"no resource 27", false, nullptr},
        {"FindResourceA fails", true, "FindResourceA"},
        {"LoadResource fails", true, "LoadResource"},
        {"LockResource fails", true, "LockResource"},
        {"SizeofResource fails", true, "SizeofResource"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        if (row.attached) fake::set_payload(encode_payload({{u"a", "b"}}));
        if (row.failing_call != nullptr) fake::fail_call(row.failing_call, 1, platform::ERROR_RESOURCE_NAME_NOT_FOUND);
        EXPECT_EQ(find_payload(test_reader), 0u);
        EXPECT_EQ(test_reader.payload_cursor, nullptr);
        EXPECT_FALSE(accept_payload_header(test_reader));
    }
}

TEST_F(PayloadReaderTest, HeaderOtherThanKaxIsRefusedAndTheCursorStays) {
    struct Row {
        std::string bytes;
        bool accepted;
    } rows[] = {
        {encode_payload({{u"a", "b"}}), true},
        {std::string("KAX", 3), true},
        {std::string("KAY\0\0", 5), false},
        {std::string("kax\0\0", 5), false},
        {std::string("XAK\0\0", 5), false},
        {std::string("\0KAX\0\0", 6), false},
        {std::string("KA", 2), false},   // shorter than a header
        {std::string("", 0), false},     // a size-0 resource counts as missing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(narrow(widen(row.bytes)));
        fake::reset();
        reset_launcher_state();
        fake::set_payload(row.bytes);
        find_payload(test_reader);
        const unsigned char* before = test_reader.payload_cursor;
        EXPECT_EQ(accept_payload_header(test_reader), row.accepted);
        EXPECT_EQ(test_reader.payload_cursor, row.accepted ? before + 3 : before);
    }
}

TEST_F(PayloadReaderTest, FieldsRunningPastTheResourceAreFatalStops) {
    // A damaged payload ends inside a name, inside a size field, or before
    // its end marker; the reader stops instead of reading past the resource.
    std::string whole = "KAX" + encode_name(u"name") + encode_u64(1);
    struct Row {
        const char* what;
        std::size_t length;
        bool name_fails;
    } rows[] = {
        {"cut inside the name", 3 + 5, true},
        {"cut after the name's last unit, before its terminator", 3 + 8, true},
        {"cut inside the size", 3 + 10 + 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        load(whole.substr(0, row.length));
        fake::ProcessEnded ended = fake::run_to_end([&] {
            if (!read_entry_name(test_reader)) read_entry_size(test_reader);
        });
        EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
        EXPECT_EQ(ended.status, platform::abnormal_termination_status);
    }

    // Whole fields up to the resource's last byte are still read.
    fake::reset();
    reset_launcher_state();
    load(whole);
    ASSERT_FALSE(read_entry_name(test_reader));
    EXPECT_EQ(read_entry_size(test_reader), 1u);
    EXPECT_EQ(test_reader.payload_cursor, payload_end());
}

}  // namespace
