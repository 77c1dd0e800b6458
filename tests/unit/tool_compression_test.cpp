// The compressed payload form on the tool's side: pack --compress and build
// --compress write what the writer encodes, whatever the thread count; list
// and list --imports read it with both sizes; the listing refuses damaged
// compressed entries; and the launcher unpacks what the tool packed.
#include "tools/payload/app_directory.h"
#include "tools/payload/entry_compression.h"
#include "tools/payload/payload_listing.h"
#include "tools/payload/payload_packing.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/text_encoding.h"

#include "launcher/child_supervision.h"
#include "launcher/launcher_main.h"
#include "paths/target_directory.h"
#include "payload/payload_check.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/tool_test_support.h"

#include <cinttypes>
#include <cwchar>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The reads and paths of the tests' runs, as a run makes and hands them down.
payload_reader test_reader;
entry_paths test_paths;

std::string text_of(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "line " + std::to_string(text.size() % 1000) + " of some text\n";
    return text.substr(0, size);
}

// A linear congruential generator with a fixed start, so each run gets the same bytes. The
// unsigned state wraps around by definition, and its top byte is used because the low bits of such
// a generator repeat after short periods.
std::string random_bytes(std::size_t size) {
    std::string data(size, '\0');
    std::uint32_t state = 88172645u;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// An application directory with a module, text that shrinks, bytes that do
// not, an empty file and an empty folder.
struct sample_app {
    scratch_directory scratch;
    // Imports one library of Windows and one that the app carries, which gives the imports listing
    // both cases to tell apart.
    std::string module = module_image({"KERNEL32.dll", "helper.dll"});
    std::string text = text_of(300000);
    std::string random = random_bytes(70000);
    sample_app() {
        scratch.write("app/app.dll", module);
        scratch.write("app/helper.dll", module_image());
        scratch.write("app/data/text.txt", text);
        scratch.write("app/data/random.bin", random);
        scratch.write("app/data/zero.txt");
        scratch.make_directory("app/empty");
    }
    std::vector<payload_file> files() const { return collect_payload_files(scratch.path() / "app", "app.dll"); }
    // States by hand what files() should lead to: the module first, then the other file at the
    // top, then the subfolders. Tests refer to the entries by position, with 2 for the random
    // bytes, 3 for the text and 4 for the empty file, so a change of order has to be carried
    // through there.
    std::vector<payload_entry> entries() const {
        return {{u"app.dll", module},
                {u"helper.dll", module_image()},
                {u"data\\random.bin", random},
                {u"data\\text.txt", text},
                {u"data\\zero.txt", ""},
                {u"empty\\.keep_dir.txt", ""}};
    }
};

// Takes the two-step route: compress into the spill folder, then write the payload from the
// result. The size announced by packed_size is compared with the bytes actually written, so each
// caller checks that promise too.
std::string packed_with_workers(const std::vector<payload_file>& files, const fs::path& spill, unsigned workers) {
    fs::create_directories(spill);
    compressed_payload payload = compress_payload_files(files, spill, {}, workers);
    std::ostringstream out;
    pack_payload(payload, out);
    EXPECT_EQ(out.str().size(), packed_size(payload));
    return out.str();
}

TEST(ToolCompression, ThePayloadIsTheWritersWhateverTheThreadCount) {
    sample_app app;
    // The reference is encoded in one go from the expected entries in memory. Threads that finish
    // in another order must not change a byte of the packed form.
    std::string want = encode_payload(app.entries(), true);
    EXPECT_EQ(want.substr(0, 3), "KAZ");
    EXPECT_LT(want.size(), encode_payload(app.entries()).size());
    for (unsigned workers : {1u, 2u, 5u, 0u}) {
        // The comparison below yields just true or false, which keeps large binary strings out of
        // the log. The trace adds the thread count that a failure would otherwise lack.
        SCOPED_TRACE(workers);
        EXPECT_TRUE(packed_with_workers(app.files(), app.scratch.path() / ("spill" + std::to_string(workers)), workers) ==
                    want);
    }
}

TEST(ToolCompression, EntriesShrinkOrStayAsTheyAreAndListShowsBothSizes) {
    sample_app app;
    fs::create_directories(app.scratch.at("out"));
    std::string payload = app.scratch.at("out/payload.bin");
    tool_run packed = run_tool({"pack", "--app-dir", app.scratch.at("app"), "--module", "app.dll", "-o", payload, "--compress"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out + packed.err, "");
    std::string bytes = read_file(payload);
    EXPECT_TRUE(bytes == encode_payload(app.entries(), true));
    EXPECT_EQ(fs::directory_iterator(app.scratch.at("out"))->path().filename(), "payload.bin") << "no spill file is left";

    std::istringstream in(bytes);
    std::vector<listed_entry> entries = read_payload_entries(in, 0, bytes.size());
    ASSERT_EQ(entries.size(), 6u);
    // The 300000 bytes of text must take fewer than 30000 in the payload.
    EXPECT_LT(entries[3].stored_size, entries[3].size / 10) << "text shrinks";
    // Equal sizes mean that the entry is stored raw, because compressing random bytes gains
    // nothing.
    EXPECT_EQ(entries[2].stored_size, entries[2].size) << "random bytes stay as they are";
    EXPECT_EQ(entries[4].stored_size, 0u);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(read_entry_data(in, 0, entries[i]) == app.entries()[i].data) << i;

    tool_run listed = run_tool({"list", payload});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string want;
    for (const listed_entry& entry : entries) {
        // Holds just the two 12-column sizes and their spaces; the name is appended outside, so
        // its length cannot overflow the buffer.
        char line[128];
        std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " ", entry.size, entry.stored_size);
        want += line + utf16_to_utf8(entry.name) + "\n";
    }
    EXPECT_EQ(listed.out, want);

    tool_run imports = run_tool({"list", "--imports", payload});
    ASSERT_EQ(imports.status, 0) << imports.err;
    EXPECT_NE(imports.out.find("app.dll  (the module)\n"), std::string::npos) << imports.out;
    EXPECT_NE(imports.out.find("helper.dll                       payload"), std::string::npos) << imports.out;
    EXPECT_NE(imports.out.find("KERNEL32.dll                     Windows"), std::string::npos) << imports.out;
}

TEST(ToolCompression, DamagedCompressedEntriesAreRefusedByTheListing) {
    std::string text = text_of(5000);
    std::string stream = deflate_entry(text);
    // The checksum covers the original text and not the compressed stream, so it can be verified
    // only after decoding.
    std::uint32_t checksum = entry_checksum(0, text.data(), text.size());
    // The stored size is taken from data itself, while size and checksum come from the caller. A
    // row can thus make either of them disagree with the stream while the framing around the entry
    // stays correct. The text is read after finish(), which completes the payload.
    auto payload = [&](std::uint64_t size, const std::string& data, std::uint32_t sum) {
        std::ostringstream out;
        payload_writer writer(out, true);
        writer.begin_compressed_entry(u"a.txt", size, data.size(), sum);
        writer.write_data(data.data(), data.size());
        writer.finish();
        return out.str();
    };
    // One bit in the middle of the stream is changed. What the decoder trips over depends on where
    // the bit falls, so the row for it expects only the entry's name in the message.
    std::string flipped = stream;
    flipped[flipped.size() / 2] ^= 0x04;
    // The true size is 5000. Declaring 5001 leaves the decoder one byte short, and 4999 makes it
    // produce one too many. The checksum with its lowest bit changed can never equal the right
    // one.
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } rows[] = {
        {"stored size above the size", payload(10, stream, checksum), "the stored size of 'a.txt' exceeds its size"},
        {"flipped byte", payload(text.size(), flipped, checksum), "'a.txt'"},
        {"flipped checksum", payload(text.size(), stream, checksum ^ 1), "'a.txt' does not match its checksum"},
        {"cut stream", payload(text.size(), stream.substr(0, stream.size() - 3), checksum),
         "'a.txt' ends inside its deflate stream"},
        {"size too large", payload(text.size() + 1, stream, checksum), "'a.txt' decodes to fewer bytes than its size"},
        {"size too small", payload(text.size() - 1, stream, checksum), "'a.txt' decodes to more than its size"},
        {"bytes after the stream", payload(text.size(), stream + "x", checksum), "'a.txt' holds no valid deflate stream"},
    };
    for (const auto& row : rows) {
        // Listing and decoding run in the same lambda, so damage may be found at either stage:
        // from the sizes alone or from the stream itself.
        std::string message = message_of([&] {
            std::istringstream in(row.bytes);
            for (const listed_entry& entry : read_payload_entries(in, 0, row.bytes.size())) read_entry_data(in, 0, entry);
        });
        EXPECT_EQ(message.rfind("damaged payload: ", 0), 0u) << row.what << ": " << message;
        EXPECT_NE(message.find(row.message), std::string::npos) << row.what << ": " << message;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ToolCompressionInTheLauncher : public LauncherTest {};

TEST_F(ToolCompressionInTheLauncher, TheLauncherUnpacksExactlyWhatTheToolCompressed) {
    sample_app app;
    std::string bytes = packed_with_workers(app.files(), app.scratch.path() / "spill", 0);
    fake::set_payload(bytes);
    set_target_directory(L"C:\\Target");
    ASSERT_EQ(find_payload(test_reader), bytes.size());
    ASSERT_TRUE(accept_payload_header(test_reader));
    fake::ProcessEnded ended = fake::run_to_end([] {
        check_payload_entries(test_reader);
        unpack_payload(test_reader, target_directory(), test_paths, parent_unpack_stop_points);
    });
    EXPECT_EQ(ended.status, -1) << fake::standard_error();
    for (const payload_entry& entry : app.entries()) {
        std::wstring path = L"C:\\Target\\" + std::wstring(entry.name.begin(), entry.name.end());
        EXPECT_TRUE(fake::is_file(path)) << narrow(path);
        EXPECT_TRUE(fake::file_data(path) == entry.data) << narrow(path);
    }
    EXPECT_LE(payload_end() - test_reader.payload_cursor, 16);
}

}  // namespace
