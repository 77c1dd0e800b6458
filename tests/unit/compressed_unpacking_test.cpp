// The compressed payload form in the parent role: entries decoded into their
// files through the one chunk buffer, and damaged compressed data refused
// with one line and status 2, before or during writing, with nothing of the
// run left and the user's files beside the target untouched.
#include "launcher/launcher_main.h"
#include "launcher/run_mark.h"
#include "payload/entry_decoder.h"
#include "payload/payload_unpacking.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/entry_compression.h"
#include "tools/payload/payload_writer.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the launcher's parent role from launcher_main to its end on payloads in the compressed
// form, with the simulated disk showing what was written and what remains. Sound payloads come
// from encode_payload; damaged ones are put together field by field from raw entries, so that
// sizes, checksum and data can contradict each other. Runs are repeated with one and with several
// processors, since these take different paths through the unpacking. The last test drives the
// decoder alone to watch its memory use.
const std::wstring own_image = L"C:\\Apps\\tool.exe";
const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
const std::wstring target = temp + L"\\onefile_4242_133590384000000000";

// Text that deflate shrinks well, and bytes that it cannot shrink.
std::string compressible(std::size_t size, unsigned seed) {
    // The seed and the position go into each line, so entries differ from one another and
    // misplaced chunks would show. The final cut gives exactly the size asked for.
    std::string text;
    while (text.size() < size) text += "entry " + std::to_string(seed) + " line " + std::to_string(text.size() % 977) + "\n";
    return text.substr(0, size);
}
std::string incompressible(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    // A xorshift generator: the same seed gives the same bytes in each run. Its state must not
    // start at zero, as it would then stay zero, and the large constant keeps small seeds away
    // from that.
    std::uint32_t state = 2463534242u + seed;
    for (char& c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// One entry of the compressed form as its fields and data are written,
// which a row may set to anything.
struct raw_entry {
    std::u16string name;
    std::uint64_t size;
    std::string data;  // the stored data
    std::uint32_t checksum;
};

raw_entry deflated(const std::u16string& name, const std::string& bytes) {
    // The checksum covers the decoded bytes, not the stream, so it also catches a stream that
    // decodes without error to the wrong content.
    return {name, bytes.size(), deflate_entry(bytes), entry_checksum(0, bytes.data(), bytes.size())};
}
raw_entry stored(const std::u16string& name, const std::string& bytes) {
    // Equal size and stored size are what mark data kept as it is; no other field given to the
    // writer tells the two kinds apart.
    return {name, bytes.size(), bytes, entry_checksum(0, bytes.data(), bytes.size())};
}

std::string compressed_payload(const std::vector<raw_entry>& entries) {
    std::ostringstream out;
    payload_writer writer(out, true);
    for (const raw_entry& entry : entries) {
        // The stored size always matches the data that follows, so a row that shortens or extends
        // an entry's data leaves the following entries in their right places.
        writer.begin_compressed_entry(entry.name, entry.size, entry.data.size(), entry.checksum);
        writer.write_data(entry.data.data(), entry.data.size());
    }
    writer.finish();
    return out.str();
}

class CompressedUnpackingTest : public LauncherTest {
public:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(own_image, "MZ launcher");
    }

    // The parent's whole run; the child sees the target's files and ends with 0.
    fake::ProcessEnded run_parent() {
        fake::settings().on_create_process = [this](fake::Process& child) {
            for (const std::wstring& path : fake::list_tree(target)) {
                if (!fake::is_file(path)) continue;
                // The run's mark beside the entries.
                if (path == target + L"\\.zabrik-onefile-run") mark_seen_by_child = fake::file_data(path);
                else seen_by_child[path] = fake::file_data(path);
            }
            child.running = false;
            child.exit_code = 0;
        };
        wchar_t argument0[] = L"tool";
        wchar_t* vector[] = {argument0, nullptr};
        int returned = 0;
        fake::ProcessEnded ended = fake::run_to_end([&] { returned = launcher_main(1, vector); });
        if (ended.status == -1) ended.status = returned;
        return ended;
    }

    std::map<std::wstring, std::string> seen_by_child;
    std::string mark_seen_by_child;
};

TEST_F(CompressedUnpackingTest, EveryEntryIsDecodedIntoItsFileInChunksOfAtMost32768Bytes) {
    std::vector<payload_entry> entries = {
        {u"app.dll", compressible(3 * unpack_chunk_size + 17, 1)},
        {u"random.bin", incompressible(40000, 2)},  // kept as it is
        {u"lib\\empty.txt", ""},
        {u"lib\\exact.bin", compressible(unpack_chunk_size, 3)},
        {u"lib\\deep\\small.txt", "a"},
    };
    std::string payload = encode_payload(entries, true);
    ASSERT_LT(payload.size(), encode_payload(entries).size());
    // One processor: the main thread decodes; four: unpacking threads do.
    for (platform::DWORD processors : {1u, 4u}) {
    SCOPED_TRACE(processors);
    SetUp();
    seen_by_child.clear();
    fake::settings().processor_count = processors;
    fake::set_payload(payload);

    fake::ProcessEnded ended = run_parent();
    EXPECT_EQ(fake::count_calls("CreateThread"), processors == 1 ? 0u : 4u);

    EXPECT_EQ(ended.status, 0) << fake::standard_error();
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
    ASSERT_EQ(seen_by_child.size(), entries.size());
    EXPECT_EQ(mark_seen_by_child.size(), run_mark_size) << "the run's mark beside the entries";
    for (const payload_entry& entry : entries) {
        std::wstring path = target + L"\\" + std::wstring(entry.name.begin(), entry.name.end());
        EXPECT_TRUE(seen_by_child[path] == entry.data) << narrow(path);
    }
    std::uint64_t written = 0;
    for (const fake::Call& c : fake::calls_named("WriteFile")) {
        EXPECT_LE(c.number, unpack_chunk_size);
        EXPECT_GT(c.number, 0u) << "an empty entry makes no write";
        written += c.number;
    }
    std::uint64_t total = run_mark_size;
    for (const payload_entry& entry : entries) total += entry.data.size();
    EXPECT_EQ(written, total);
    EXPECT_FALSE(fake::is_directory(target)) << "deleted after the child ended";
    EXPECT_EQ(fake::handle_report().open, 0);
    }
}

TEST_F(CompressedUnpackingTest, DamagedCompressedDataIsRefusedAndNothingIsLeft) {
    const std::string module = compressible(100000, 1);
    const std::string library = compressible(50000, 2);
    const std::string random = incompressible(3000, 3);
    raw_entry good_module = deflated(u"app.dll", module);
    raw_entry good_library = deflated(u"lib\\library.dll", library);
    raw_entry good_random = stored(u"lib\\random.bin", random);
    // Takes the entry by value, so the good original stays intact for other rows. The XOR changes
    // a single bit.
    auto flipped = [](raw_entry entry, std::size_t at) {
        entry.data[at] = static_cast<char>(entry.data[at] ^ 0x10);
        return entry;
    };
    // Builds a payload from fresh copies with one entry changed: 0 is the compressed module, 1 the
    // stored random data, 2 the compressed library. Damage to entry 2 can come to light after
    // other files have been written, which tests their removal too.
    auto with = [&](std::function<void(raw_entry&)> change, int which) {
        std::vector<raw_entry> entries = {good_module, good_random, good_library};
        change(entries[static_cast<std::size_t>(which)]);
        return compressed_payload(entries);
    };
    const struct {
        const char* what;
        std::string payload;
        // Set where the sizes alone show the damage, such as a stored size of 3000 against a size
        // of 2999. False leaves the number of writes unchecked, as damage inside the data is found
        // only while decoding.
        bool refused_before_writing;
    } rows[] = {
        {"a flipped byte in the data of the last entry",
         with([&](raw_entry& e) { e = flipped(e, e.data.size() / 2); }, 2), false},
        {"a flipped byte in the first entry's data", with([&](raw_entry& e) { e = flipped(e, 3); }, 0), false},
        {"a flipped checksum", with([](raw_entry& e) { e.checksum ^= 0x100; }, 2), false},
        {"a stream cut inside (the stored size shorter)", with([](raw_entry& e) { e.data.resize(e.data.size() - 5); }, 2),
         false},
        {"a stream cut to one byte", with([](raw_entry& e) { e.data.resize(1); }, 0), false},
        {"a size above what the stream decodes to", with([](raw_entry& e) { e.size += 1; }, 2), false},
        {"a size below what the stream decodes to", with([](raw_entry& e) { e.size -= 1; }, 2), false},
        {"a size of a whole chunk less", with([](raw_entry& e) { e.size -= unpack_chunk_size; }, 0), false},
        {"bytes after the stream's end", with([](raw_entry& e) { e.data += "xyz"; }, 2), false},
        {"a stored entry among compressed ones with a flipped byte", with([&](raw_entry& e) { e = flipped(e, 2999); }, 1),
         false},
        {"a stored entry with a stored size below its size", with([](raw_entry& e) { e.data.resize(2000); }, 1), false},
        {"a stored size above the size", with([](raw_entry& e) { e.size = e.data.size() - 1; }, 1), true},
        {"a stored size past the payload's end",
         [&] {
             std::string bytes = compressed_payload({good_module, good_random, good_library});
             // Cutting the payload's end leaves all fields as they were, so the last entry claims
             // more data than there is.
             return bytes.substr(0, bytes.size() - 40);
         }(),
         true},
    };
    for (platform::DWORD processors : {1u, 4u})
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(processors);
        fake::reset();
        reset_launcher_state();
        fake::settings().processor_count = processors;
        fake::add_file(own_image, "MZ launcher");
        // These neighbours stand where a cleanup that reached too far would do harm, one of them
        // in a directory with a similar name and holding a file named like an unpacked one.
        fake::add_file(temp + L"\\mine.txt", "the user's");
        fake::add_file(temp + L"\\onefile_other\\app.dll", "another run's");
        fake::set_payload(row.payload);

        fake::ProcessEnded ended = run_parent();

        EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
        EXPECT_EQ(fake::standard_output(), "");
        EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u);
        if (row.refused_before_writing) EXPECT_EQ(fake::count_calls("WriteFile"), 0u);
        EXPECT_FALSE(fake::is_directory(target)) << "nothing the run wrote is left";
        EXPECT_EQ(fake::handle_report().open, 0);
        EXPECT_EQ(fake::file_data(temp + L"\\mine.txt"), "the user's");
        EXPECT_EQ(fake::file_data(temp + L"\\onefile_other\\app.dll"), "another run's");
        // The full listing also catches leftovers outside the target directory, which the checks
        // above would miss.
        EXPECT_EQ(fake::list_tree(temp), (std::vector<std::wstring>{temp + L"\\mine.txt", temp + L"\\onefile_other",
                                                                    temp + L"\\onefile_other\\app.dll"}));
    }
}

// The checksum covers each entry's name and sizes as well as its bytes: a
// byte changed anywhere from the first entry's name to the end marker never
// runs the application (on files of other names, or cut), and leaves
// nothing of the run. The length trailer after the end marker is never read:
// a change there runs on the same files.
TEST_F(CompressedUnpackingTest, EveryChangedByteOfTheEntriesIsRefusedAndOfTheTrailerChangesNothing) {
    const std::vector<payload_entry> entries = {{u"app.dll", compressible(300, 1)}, {u"lib\\b.txt", "bravo"}};
    const std::string good = encode_payload(entries, true);
    // "KAZ", app.dll's name and size, then its stored size.
    const std::uint64_t first_stored = decode_entry_size(reinterpret_cast<const unsigned char*>(good.data()) + 3 + 16 + 8);
    ASSERT_LT(first_stored, 300u) << "app.dll is deflated";
    // Past the end marker, which follows the two entries.
    const std::size_t trailer = 3 + (16 + 20 + static_cast<std::size_t>(first_stored)) + (20 + 20 + 5) + 2;
    ASSERT_EQ(good.substr(trailer - 7, 7), std::string("bravo\0\0", 7));
    for (platform::DWORD processors : {1u, 4u})
    for (std::size_t at = 3; at < good.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(good.size()) + ", " +
                     std::to_string(processors) + " processors");
        SetUp();
        seen_by_child.clear();
        fake::settings().processor_count = processors;
        fake::add_file(temp + L"\\mine.txt", "the user's");
        std::string changed = good;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        fake::set_payload(changed);

        fake::ProcessEnded ended = run_parent();

        if (at >= trailer) {
            EXPECT_EQ(ended.status, 0) << fake::standard_error();
            EXPECT_EQ(seen_by_child.size(), entries.size());
            EXPECT_TRUE(seen_by_child[target + L"\\app.dll"] == entries[0].data);
            EXPECT_EQ(seen_by_child[target + L"\\lib\\b.txt"], "bravo");
        } else {
            EXPECT_EQ(ended.status, 2) << fake::standard_error();
            EXPECT_EQ(fake::standard_error().rfind("Error, attached data ", 0), 0u) << fake::standard_error();
            EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u) << fake::standard_error();
        }
        EXPECT_FALSE(fake::is_directory(target)) << fake::describe();
        EXPECT_EQ(fake::file_data(temp + L"\\mine.txt"), "the user's");
        EXPECT_EQ(fake::handle_report().open, 0);
    }
}

TEST_F(CompressedUnpackingTest, UnpackingThreadsReportAFailedWriteOnceEveryFileIsClosed) {
    std::vector<payload_entry> entries;
    // Twelve files named fa to fl with 70000 bytes each need 840000 bytes, far more than the disk
    // will have.
    for (int i = 0; i < 12; ++i) entries.push_back({u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i)), compressible(70000, static_cast<unsigned>(i))});
    // Threads that cannot all be started: the ones that can do the work.
    for (int failing_thread : {0, 3}) {
        SCOPED_TRACE(failing_thread);
        SetUp();
        fake::settings().processor_count = 6;
        if (failing_thread > 0) fake::fail_call("CreateThread", failing_thread, platform::ERROR_NOT_ENOUGH_MEMORY);
        fake::set_payload(encode_payload(entries, true));
        // Space for five whole files and 1000 bytes more. Some write must therefore fail, though
        // which file it hits depends on how the threads interleave.
        fake::settings().disk_free = 5 * 70000 + 1000;
        fake::add_file(temp + L"\\mine.txt", "the user's");

        fake::ProcessEnded ended = run_parent();

        EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
        EXPECT_EQ(ended.status, 2);
        // Several threads may run into the full disk, yet the message has to appear exactly once.
        EXPECT_EQ(fake::standard_error(),
                  "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the disk.\r\n)\n");
        EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u);
        EXPECT_FALSE(fake::is_directory(target));
        EXPECT_EQ(fake::handle_report().open, 0);
        EXPECT_EQ(fake::file_data(temp + L"\\mine.txt"), "the user's");
        // Windows does not delete a file that is held open without delete sharing, so the threads
        // must be done with their files before the deletion, and the report comes after it.
        EXPECT_EQ(deletion_report_order(), (std::vector<std::string>{"deletion", "fprintf_stderr", "exit"}));
    }
}

// A thread that has returned from its work has not ended yet; the process
// ends (and its runtime's exit runs) only once the unpacking's threads have,
// on a failure found by a thread or by the main thread and after a whole run.
TEST_F(CompressedUnpackingTest, NoUnpackingThreadIsLeftWhenTheProcessEnds) {
    const std::vector<raw_entry> good = {deflated(u"app.dll", compressible(100000, 1)),
                                         deflated(u"lib\\library.dll", compressible(50000, 2)),
                                         deflated(u"lib\\other.dll", compressible(70000, 3))};
    std::vector<raw_entry> damaged = good;
    damaged[1].data[damaged[1].data.size() / 2] ^= 0x10;
    const struct {
        const char* what;
        std::string payload;
        bool last_file_refused;   // the last entry's file cannot be made
        int status;
        std::string error_start;
    } rows[] = {
        {"a whole run", compressed_payload(good), false, 0, ""},
        {"damaged data, found by a thread", compressed_payload(damaged), false, 2, "Error, attached data is damaged.\n"},
        {"a file that cannot be made, found by the main thread", compressed_payload(good), true, 2, "Error, "},
    };
    std::size_t creates_of_a_run = 0;   // the ordinal of the last entry's CreateFileW
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::settings().processor_count = 4;
        fake::settings().thread_ends_held = true;
        fake::set_payload(row.payload);
        if (row.last_file_refused) fake::fail_call("CreateFileW", static_cast<int>(creates_of_a_run), platform::ERROR_ACCESS_DENIED);

        fake::ProcessEnded ended = run_parent();

        if (!row.last_file_refused) {
            std::vector<fake::Call> creates = fake::calls_named("CreateFileW");
            for (std::size_t i = 0; i < creates.size(); ++i)
                if (creates[i].text == L"\\\\?\\" + target + L"\\lib\\other.dll") creates_of_a_run = i + 1;
            ASSERT_GT(creates_of_a_run, 0u);
        }
        EXPECT_EQ(ended.status, row.status) << fake::standard_error();
        EXPECT_EQ(fake::standard_error().rfind(row.error_start, 0), 0u) << fake::standard_error();
        if (row.last_file_refused) EXPECT_NE(fake::standard_error().find("other.dll"), std::string::npos) << fake::standard_error();
        EXPECT_EQ(fake::threads_running_at_end(), 0) << "of " << fake::count_calls("CreateThread") << " started";
        EXPECT_EQ(fake::count_calls("CreateThread"), 4u);
        EXPECT_EQ(fake::handle_report().open, 0);
        EXPECT_FALSE(row.status != 0 && fake::is_directory(target)) << "nothing the run wrote is left";
    }
}

TEST_F(CompressedUnpackingTest, TheDecoderAllocatesOnlyFromItsArenaAndResetsPerEntry) {
    // Two streams in turn through one decoder; zlib's state and window stay
    // in the arena, which the second entry does not grow.
    static entry_decoder decoder;
    std::string first = compressible(70000, 4), second = compressible(1000, 5);
    std::string first_stream = deflate_entry(first), second_stream = deflate_entry(second);
    std::size_t arena_after_first = 0;
    for (const auto* pair : {&first, &second}) {
        const std::string& stream = pair == &first ? first_stream : second_stream;
        ASSERT_TRUE(start_entry_decoding(decoder, reinterpret_cast<const unsigned char*>(stream.data()), stream.size()));
        std::string out;
        unsigned char chunk[unpack_chunk_size];
        // The first stream takes at least three rounds: 70000 bytes are two chunks of 32768 and
        // 4464 more.
        for (;;) {
            std::size_t produced = 0;
            decode_result result = decode_entry_chunk(decoder, chunk, sizeof chunk, produced);
            ASSERT_NE(result, decode_result::damaged);
            // Appended before the test for the end, because the call that reports the end may also
            // deliver the last bytes.
            out.append(reinterpret_cast<const char*>(chunk), produced);
            if (result == decode_result::end) break;
        }
        EXPECT_TRUE(out == *pair);
        if (pair == &first) arena_after_first = decoder.arena_used;
    }
    // The deflate window alone takes 32768 bytes, so a smaller figure would mean that zlib got its
    // memory elsewhere.
    EXPECT_GT(arena_after_first, 32768u) << "the window is in the arena";
    // Had the arena not been reset for the second entry, its allocations would have been added to
    // the first's and the figure would be higher.
    EXPECT_EQ(decoder.arena_used, arena_after_first);
}

}  // namespace
