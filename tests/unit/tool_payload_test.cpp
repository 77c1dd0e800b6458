// The payload as zabrik-onefile writes and reads it: sizes and trailer of the
// writer, packing from disk, the checks of the reader behind `list`, and the
// launcher's own reader and unpacker taking in what the tool packed.
#include "tools/payload/payload_listing.h"
#include "tools/payload/payload_packing.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/tool_error.h"

#include "launcher/child_supervision.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "payload/payload_check.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/tool_test_support.h"

#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The reads and paths of the tests' runs, as a run makes and hands them down.
payload_reader test_reader;
entry_paths test_paths;

// Bytes of every value 0 to 255, repeated to the length asked for.
std::string patterned(std::size_t size, unsigned seed) {
    // The seed shifts the sequence, so files built with different seeds differ from their first
    // byte: seed 3 begins 3, 10, 17 and seed 9 begins 9, 16, 23. Since 7 is odd, 256 bytes in a
    // row hold every value once.
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return data;
}

// Runs the reader over bytes in memory. start is where the payload begins within them and extent
// is its length, so a payload in the middle of a larger file can be tested too.
std::vector<listed_entry> list_bytes(const std::string& bytes, std::uint64_t start, std::uint64_t extent) {
    std::istringstream in(bytes);
    return read_payload_entries(in, start, extent);
}

TEST(ToolPayloadWriter, TrailerFillsToAMultipleOf8AndHoldsItsOwnOffset) {
    // Names of 1 to 8 units move the end marker through every remainder modulo 8.
    for (std::size_t units = 1; units <= 8; ++units) {
        std::u16string name(units, u'n');
        std::string payload = encode_payload({{name, "xyz"}});
        // Header, one entry and the two-byte end marker. For one unit the entry takes 4 + 8 + 3 =
        // 15 bytes, so the marker ends at 20, the length field starts at 24 and the payload has 32
        // bytes. For three units the marker ends at 24 and there is no fill.
        std::uint64_t marker_end = 3 + entry_extent(units, 3) + 2;
        std::uint64_t length_offset = (marker_end + 7) / 8 * 8;
        ASSERT_EQ(payload.size(), length_offset + 8) << units;
        EXPECT_EQ(payload_extent(entry_extent(units, 3)), payload.size()) << units;
        EXPECT_EQ(payload.substr(0, 3), "KAX");
        // The range starts at the marker itself, so its two bytes and the fill are compared
        // together; without fill just the marker is left.
        EXPECT_EQ(payload.substr(marker_end - 2, length_offset - marker_end + 2), std::string(length_offset - marker_end + 2, '\0'))
            << "end marker and fill are zero for " << units;
        EXPECT_EQ(payload.substr(length_offset), encode_u64(length_offset)) << units;
    }
    // Without entries the header and marker end at 5, so three bytes of fill bring the length
    // field to 8. The explicit length 8 keeps the NULs that a plain literal would lose.
    EXPECT_EQ(encode_payload({}), std::string("KAX\0\0\0\0\0", 8) + encode_u64(8));
}

TEST(ToolPayloadWriter, NamesAreUtf16LittleEndianAndSizesFull64Bit) {
    // The clef lies outside the 16-bit range and becomes the surrogates D834 DD1E, each with its
    // low byte first. With the terminator that makes five units, or 10 bytes.
    EXPECT_EQ(encode_name(u"a\u00e4\U0001D11E"), std::string("a\0\xe4\0\x34\xd8\x1e\xdd\0\0", 10));
    EXPECT_EQ(encode_u64(0x0102030405060708ull), "\x08\x07\x06\x05\x04\x03\x02\x01");
    // Three units and a terminator take 8 bytes and the size field another 8. A size of 2 to the
    // 33rd would come out as zero if any step cut it to 32 bits.
    EXPECT_EQ(entry_extent(3, 1ull << 33), 8 + 8 + (1ull << 33));
}

TEST(ToolPayloadPacking, PackedFilesComeOutAsTheWriterEncodesThemWithProgressToTheEnd) {
    scratch_directory app;
    std::string module = patterned(70000, 1), empty, small = "small";
    app.write("app.dll", module);
    app.write("zero.bin", empty);
    app.write("sub/small.txt", small);
    std::vector<payload_file> files = collect_payload_files(app.path(), "app.dll");
    // An entry with an empty path and size 0 has no file behind it, yet it must be packed as a
    // name without data.
    files.push_back({u"marker\\.keep_dir.txt", {}, 0});

    std::ostringstream out;
    std::vector<std::uint64_t> reports;
    std::uint64_t reported_total = 0;
    pack_payload(files, out, [&](std::uint64_t written, std::uint64_t total) {
        reports.push_back(written);
        reported_total = total;
    });
    // The comparison also fixes the order of collection, with zero.bin ahead of the file in sub,
    // and the change of the path separator to a backslash.
    std::string want = encode_payload(
        {{u"app.dll", module}, {u"zero.bin", empty}, {u"sub\\small.txt", small}, {u"marker\\.keep_dir.txt", ""}});
    EXPECT_EQ(out.str(), want);
    EXPECT_EQ(packed_size(files), want.size());
    EXPECT_EQ(reported_total, want.size());
    // This has to be an ASSERT, because back() below may not be called on an empty vector.
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), want.size());
}

// The stored form's bytes written out by hand, so that no change of the
// writer (the compressed form's among them) can move them unnoticed.
TEST(ToolPayloadPacking, TheStoredFormIsByteForByteAsDocumented) {
    scratch_directory app;
    app.write("app.dll", "MZ");
    app.write("sub/x.txt", "xyz");
    std::ostringstream out;
    pack_payload(collect_payload_files(app.path(), "app.dll"), out, {});
    // The first entry takes 16 + 8 + 2 bytes and the second 20 + 8 + 3, so with the header they
    // end at 60. The marker ends at 62, two bytes of fill lead to 64, and the length field ends at
    // 72.
    const std::string want(
        "KAX"  // then each entry: name, terminator, size, data
        "a\0p\0p\0.\0d\0l\0l\0\0\0" "\x02\0\0\0\0\0\0\0" "MZ"
        "s\0u\0b\0\\\0x\0.\0t\0x\0t\0\0\0" "\x03\0\0\0\0\0\0\0" "xyz"
        "\0\0" "\0\0" "\x40\0\0\0\0\0\0\0",  // end marker, fill to 64, length 64
        72);
    EXPECT_TRUE(out.str() == want) << "got " << out.str().size() << " bytes";
}

// The same for the compressed form, its checksums summed apart (zlib's
// crc32 of the bytes, continued over the name with its terminator and the
// two sizes): two bytes that deflate cannot shrink, kept as they are, and 64
// that it can, in raw deflate at level 6.
TEST(ToolPayloadPacking, TheCompressedFormIsByteForByteAsDocumented) {
    scratch_directory app;
    app.write("app.dll", "MZ");
    app.write("sub/x.txt", std::string(64, 'x'));
    scratch_directory spill;
    compressed_payload payload = compress_payload_files(collect_payload_files(app.path(), "app.dll"), spill.path(), {});
    std::ostringstream out;
    pack_payload(payload, out);
    const std::string want(
        "KAZ"  // then each entry: name, terminator, size, stored size, checksum, data
        "a\0p\0p\0.\0d\0l\0l\0\0\0" "\x02\0\0\0\0\0\0\0" "\x02\0\0\0\0\0\0\0" "\x1d\xe4\x89\x2a" "MZ"
        "s\0u\0b\0\\\0x\0.\0t\0x\0t\0\0\0" "\x40\0\0\0\0\0\0\0" "\x06\0\0\0\0\0\0\0" "\x4d\x47\x52\x63"
        "\xab\xa8\xa0\x0c\0\0"
        "\0\0" "\0\0\0\0\0\0\0" "\x60\0\0\0\0\0\0\0",  // end marker, fill to 96, length 96
        104);
    EXPECT_TRUE(out.str() == want) << "got " << out.str().size() << " bytes";
}

TEST(ToolPayloadPacking, AFileThatChangesSizeAfterCollectionIsAnError) {
    struct row {
        std::string now;
        const char* message;
    };
    // The size is recorded at collection, here 5 bytes, and stands ahead of the data in the stored
    // form. Data of 3 or 8 bytes would contradict it, so packing has to fail instead of writing a
    // payload that cannot be read back.
    for (const row& r : {row{"abc", "became shorter"}, row{"abcdefgh", "grew"}}) {
        scratch_directory app;
        app.write("app.dll", "abcde");
        std::vector<payload_file> files = collect_payload_files(app.path(), "app.dll");
        app.write("app.dll", r.now);
        std::ostringstream out;
        std::string message = message_of([&] { pack_payload(files, out, {}); });
        EXPECT_NE(message.find(r.message), std::string::npos) << message;
    }
}

TEST(ToolPayloadListing, EntriesComeBackWithSizesAndDataOffsetsFromInsideALargerFile) {
    std::string payload = encode_payload({{u"app.dll", "MZ.."}, {u"empty", ""}, {u"d\\\u00e4", "xyz"}});
    std::string file = "prefix bytes" + payload + "suffix";
    // The prefix is 12 bytes long. The extent leaves out the suffix, which would otherwise count
    // as bytes after the length field.
    std::vector<listed_entry> entries = list_bytes(file, 12, payload.size());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, u"app.dll");
    EXPECT_EQ(entries[0].size, 4u);
    // data_offset counts from the start of the payload and not of the file. For the first entry it
    // is 3 + 16 + 8 = 27.
    EXPECT_EQ(payload.substr(entries[0].data_offset, 4), "MZ..");
    EXPECT_EQ(entries[1].size, 0u);
    EXPECT_EQ(entries[2].name, u"d\\\u00e4");
    EXPECT_EQ(payload.substr(entries[2].data_offset, 3), "xyz");
}

TEST(ToolPayloadListing, DamagedPayloadsAreReportedNotRead) {
    const std::string good = encode_payload({{u"ab", "data"}});
    // good: "KAX" | a b 0 (6) | size (8) | data (4) | marker (2) | fill (1) | length (8), 32 bytes.
    ASSERT_EQ(good.size(), 32u);
    std::string bad_fill = good;
    // The fill byte follows the marker at 21 and 22.
    bad_fill[23] = 1;
    std::string bad_length = good;
    // Offset 24 is the low byte of the length field, which holds 24 in the undamaged payload.
    bad_length[24] = 23;
    std::string huge_size = good;
    // The size field starts at 9, so this sets its highest byte and the size becomes 2 to the 56th
    // plus 4.
    huge_size[9 + 7] = 1;
    // Needs neither fill nor length field, since the name must be refused before the reader gets
    // that far.
    std::string long_name = "KAX" + encode_name(std::u16string(1024, u'x')) + encode_u64(0) + std::string(2, '\0');
    struct row {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The cuts follow the layout above: 6 is halfway through the name, 12 inside the size, 19
    // after two of the four data bytes, and 21, 23 and 24 fall right after the data, the marker
    // and the fill.
    const std::vector<row> rows = {
        {"empty", "", "does not begin with \"KAX\""},
        {"wrong header", "KAY" + good.substr(3), "does not begin with \"KAX\""},
        {"cut in a name", good.substr(0, 6), "ends inside a name"},
        {"cut in a size", good.substr(0, 12), "ends inside the size of 'ab'"},
        {"cut in the data", good.substr(0, 19), "the data of 'ab' runs past the end"},
        {"no end marker", good.substr(0, 21), "ends before its end marker"},
        {"cut in the fill", good.substr(0, 23), "inside the zero fill"},
        {"no length", good.substr(0, 24), "before its length field"},
        {"fill not zero", bad_fill, "fill byte after the end marker is not zero"},
        {"length wrong", bad_length, "its length field holds 23 instead of 24"},
        {"bytes after the length", good + "x", "1 bytes follow its length field"},
        {"size beyond the extent", huge_size, "runs past the end"},
        {"name of 1024 units", long_name, "more than 1023 code units"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { list_bytes(r.bytes, 0, r.bytes.size()); });
        EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": got " << message;
        // rfind with position 0 finds the text at the very start or not at all, so this checks a
        // prefix.
        EXPECT_EQ(message.rfind("damaged payload: ", 0), 0u) << r.what;
    }
    // The longest name still accepted, one unit below the row refused above.
    std::string longest = encode_payload({{std::u16string(1023, u'x'), "1"}});
    EXPECT_EQ(list_bytes(longest, 0, longest.size()).at(0).name.size(), 1023u);
}

class ToolPayloadInTheLauncher : public LauncherTest {};

TEST_F(ToolPayloadInTheLauncher, TheLauncherUnpacksExactlyWhatTheToolPacked) {
    scratch_directory app;
    // More than two unpack chunks, an empty file, a nested and a non-ASCII name.
    std::string module = patterned(2 * unpack_chunk_size + 5, 3);
    std::string nested = patterned(unpack_chunk_size, 9);
    app.write("app.dll", module);
    app.write("zero.bin");
    app.write("lib/deep/nested.bin", nested);
    app.write("\xc3\xa4\xf0\x9d\x84\x9e.txt", "unicode");
    fs::create_directories(app.path() / "empty");
    std::ostringstream packed;
    pack_payload(collect_payload_files(app.path(), "app.dll"), packed, {});
    fake::set_payload(packed.str());

    set_target_directory(L"C:\\Target");
    ASSERT_EQ(find_payload(test_reader), packed.str().size());
    ASSERT_TRUE(accept_payload_header(test_reader));
    // As in the parent role: the structure and names are checked first, then everything is written.
    fake::ProcessEnded ended = fake::run_to_end([] {
        check_payload_entries(test_reader);
        unpack_payload(test_reader, target_directory(), test_paths, parent_unpack_stop_points);
    });
    EXPECT_EQ(ended.status, -1) << fake::standard_error();

    // The clef arrives as its two UTF-16 code units, one wchar_t each.
    std::wstring unicode_name = L"C:\\Target\\\u00e4";
    unicode_name += static_cast<wchar_t>(0xD834);
    unicode_name += static_cast<wchar_t>(0xDD1E);
    unicode_name += L".txt";
    std::vector<std::wstring> want = {L"C:\\Target\\app.dll",        L"C:\\Target\\empty",
                                      L"C:\\Target\\empty\\.keep_dir.txt", L"C:\\Target\\lib",
                                      L"C:\\Target\\lib\\deep",      L"C:\\Target\\lib\\deep\\nested.bin",
                                      L"C:\\Target\\zero.bin",       unicode_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fake::list_tree(L"C:\\Target"), want);
    EXPECT_EQ(fake::file_data(L"C:\\Target\\app.dll"), module);
    EXPECT_EQ(fake::file_data(L"C:\\Target\\lib\\deep\\nested.bin"), nested);
    EXPECT_EQ(fake::file_data(L"C:\\Target\\zero.bin"), "");
    EXPECT_EQ(fake::file_data(unicode_name), "unicode");
    EXPECT_EQ(std::wstring(test_paths.application_module_path), L"C:\\Target\\app.dll");
    // After the end marker the reader stands on the zero fill, 8 + 8 bytes from the end at most.
    EXPECT_LE(payload_end() - test_reader.payload_cursor, 16);
    EXPECT_GE(payload_end() - test_reader.payload_cursor, 8);
}

}  // namespace
