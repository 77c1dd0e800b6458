// The fuzz targets' run inside the test command, whose verdict must be the
// same on every run of the same tree: a main of its own in place of
// libFuzzer's, linked with a target's LLVMFuzzerTestOneInput. It runs every
// file of the corpus directories (the seeds and every past finding), then
// a fixed number of inputs made from them by a fixed sequence of mutations
// from a fixed seed. Nothing depends on coverage feedback, on the clock or
// on thread timing, so the inputs tried are the same every time.
//
//   TARGET_replay [--runs=N] [--seed=S] [--max-len=L] CORPUS_DIR...
//
// A target that finds a fault aborts (or the sanitizer ends the process);
// the input under test is then written to fixed-seed-failure in the current
// directory, and its corpus file or mutation number is printed, so that
// libFuzzer's binary can replay it.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input under test, for the report of a failure.
std::string current_input;
char current_label[512] = "";

void write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written <= 0) return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Runs on the way out of a failing process, from a signal handler or the
// sanitizer's death callback: only plain writes.
void save_failing_input() {
    static bool saved = false;
    if (saved) return;
    saved = true;
    const char intro[] = "\nfixed-seed run: the input that failed is ";
    write_all(2, intro, sizeof intro - 1);
    write_all(2, current_label, std::strlen(current_label));
    const char where[] = "; its bytes are in ./fixed-seed-failure\n";
    write_all(2, where, sizeof where - 1);
    int fd = ::open("fixed-seed-failure", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    write_all(fd, current_input.data(), current_input.size());
    ::close(fd);
}

void on_fatal_signal(int signal_number) {
    save_failing_input();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_one(const std::string& input, const std::string& label) {
    current_input = input;
    std::snprintf(current_label, sizeof current_label, "%s", label.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(current_input.data()), current_input.size());
}

// Values that find the edges of sizes and counts.
const std::uint64_t interesting_values[] = {0,          1,          2,          0x7f,       0x80,
                                            0xff,       0x100,      0x7fff,     0x8000,     0xffff,
                                            0x10000,    0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull,
                                            ~0ull >> 1, ~0ull,      ~0ull - 1};

// The mutations, each a plain function of the generator's numbers, so the
// same seed gives the same inputs with every standard library.
class mutator {
public:
    mutator(std::uint64_t seed, std::size_t max_len) : random_(seed), max_len_(max_len) {}

    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }

    void mutate(std::string& input, const std::vector<std::string>& corpus) {
        switch (below(9)) {
            case 0:  // flip one bit
                if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
                break;
            case 1:  // set one byte
                if (!input.empty()) input[below(input.size())] = static_cast<char>(below(256));
                break;
            case 2:  // insert bytes
                input.insert(below(input.size() + 1), static_cast<std::size_t>(1 + below(8)),
                             static_cast<char>(below(256)));
                break;
            case 3:  // erase bytes
                if (!input.empty()) {
                    std::size_t at = below(input.size());
                    input.erase(at, static_cast<std::size_t>(1 + below(std::min<std::uint64_t>(16, input.size() - at))));
                }
                break;
            case 4:  // cut the end off
                input.resize(below(input.size() + 1));
                break;
            case 5:  // repeat a range
                if (!input.empty()) {
                    std::size_t at = below(input.size());
                    std::size_t count = 1 + below(std::min<std::uint64_t>(64, input.size() - at));
                    input.insert(below(input.size() + 1), input.substr(at, count));
                }
                break;
            case 6:  // splice in a piece of another input
                if (!corpus.empty()) {
                    const std::string& other = corpus[below(corpus.size())];
                    if (!other.empty()) {
                        std::size_t at = below(other.size());
                        std::size_t count = 1 + below(std::min<std::uint64_t>(256, other.size() - at));
                        input.insert(below(input.size() + 1), other.substr(at, count));
                    }
                }
                break;
            default: {  // an interesting little-endian value of 1, 2, 4 or 8 bytes
                std::size_t width = std::size_t{1} << below(4);
                if (input.size() < width) break;
                std::uint64_t value = interesting_values[below(std::size(interesting_values))];
                if (below(2) == 0) value += below(5) - 2;
                std::size_t at = below(input.size() - width + 1);
                for (std::size_t i = 0; i < width; ++i) input[at + i] = static_cast<char>(value >> (8 * i));
                break;
            }
        }
        if (input.size() > max_len_) input.resize(max_len_);
    }

private:
    std::mt19937_64 random_;
    std::size_t max_len_;
};

bool take_option(const char* argument, const char* name, std::uint64_t& value) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    value = std::strtoull(argument + length, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 20000, seed = 1, max_len = 4096;
    std::vector<std::filesystem::path> directories;
    for (int i = 1; i < argc; ++i) {
        if (take_option(argv[i], "--runs=", runs) || take_option(argv[i], "--seed=", seed) ||
            take_option(argv[i], "--max-len=", max_len))
            continue;
        directories.emplace_back(argv[i]);
    }
    if (directories.empty()) {
        std::fprintf(stderr, "usage: %s [--runs=N] [--seed=S] [--max-len=L] CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    __sanitizer_set_death_callback(save_failing_input);
    for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal_number, on_fatal_signal);

    // The corpus in a fixed order: by path, whatever the directory listing gives.
    std::vector<std::filesystem::path> files;
    for (const auto& directory : directories) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "cannot read the corpus %s: %s\n", directory.c_str(), error.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> corpus;
    for (const auto& file : files) {
        corpus.push_back(read_file(file));
        run_one(corpus.back(), "the corpus file " + file.string());
    }
    if (corpus.empty()) corpus.emplace_back();

    mutator mutations(seed, static_cast<std::size_t>(max_len));
    for (std::uint64_t run = 1; run <= runs; ++run) {
        std::size_t base = static_cast<std::size_t>(mutations.below(corpus.size()));
        std::string input = corpus[base];
        for (std::uint64_t steps = 1 + mutations.below(4); steps > 0; --steps) mutations.mutate(input, corpus);
        std::string from = files.empty() ? std::string("the empty input") : files[base].filename().string();
        run_one(input, "mutation " + std::to_string(run) + " of seed " + std::to_string(seed) + ", from " + from);
    }
    std::printf("fixed-seed run: %zu corpus files and %llu mutations from seed %llu passed\n", files.size(),
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
    return 0;
}
