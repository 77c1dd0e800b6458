// Makes the benchmark's application directory: the 63 files of the shipped
// payload, with its names, subdirectories and sizes (73,953,224 bytes of data
// in all), filled with deterministic incompressible bytes. The application
// module is a real DLL (given as its linked image) padded after the image to
// the shipped module's size; the loader ignores the trailing bytes.
//
//   make_fixture MODULE_IMAGE.dll OUTPUT_DIRECTORY
//   make_fixture --many MODULE_IMAGE.dll OUTPUT_DIRECTORY
//
//   make_fixture --real DLL_DIRECTORY MODULE_IMAGE.dll OUTPUT_DIRECTORY
//
// --real fills the same 63 files with real program code instead, which
// compresses as programs do: the bytes of the .dll files in DLL_DIRECTORY
// (for example the PE DLLs that Wine installs), in ascending order of their
// names, one after the other, cut to the files' sizes.
//
// --many makes a library-like tree instead: 5,000 files of 2 to 12 KiB
// (about 35 MiB in all) in 421 folders up to three deep, the module first at the
// top level, shaped like a scripting runtime's library.
//
// The output directory is emptied first. The same inputs give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct fixture_file {
    const char* name;  // relative, '/'-separated on the Linux side
    std::uint64_t size;
};

// In the payload's order: the module, the top level's other files, then
// PyQt5's files, its empty directories and the plug-ins, kind by kind.
const fixture_file fixture_files[] = {
    {"Quillbrook_v6.1.dll", 9969664},
    {"python311.dll", 5746688},
    {"python3.dll", 66048},
    {"_bz2.pyd", 83456},
    {"_ctypes.pyd", 123904},
    {"_decimal.pyd", 257024},
    {"_hashlib.pyd", 65024},
    {"_lzma.pyd", 158720},
    {"_queue.pyd", 31232},
    {"_socket.pyd", 77312},
    {"_ssl.pyd", 175104},
    {"_uuid.pyd", 25088},
    {"pyexpat.pyd", 195072},
    {"select.pyd", 29184},
    {"unicodedata.pyd", 1120768},
    {"libffi-8.dll", 38912},
    {"qt5core.dll", 6022144},
    {"qt5dbus.dll", 436224},
    {"qt5gui.dll", 7003648},
    {"qt5multimedia.dll", 745984},
    {"qt5network.dll", 1323520},
    {"qt5printsupport.dll", 324608},
    {"qt5qml.dll", 3163592},
    {"qt5qmlmodels.dll", 434176},
    {"qt5quick.dll", 3528192},
    {"qt5svg.dll", 336896},
    {"qt5websockets.dll", 115712},
    {"qt5widgets.dll", 5494784},
    {"libcrypto-3.dll", 5060608},
    {"libssl-3.dll", 776192},
    {"libeay32.dll", 1265664},
    {"ssleay32.dll", 275456},
    {"concrt140.dll", 317952},
    {"msvcp140.dll", 580096},
    {"msvcp140_1.dll", 23552},
    {"vcruntime140.dll", 106496},
    {"vcruntime140_1.dll", 48640},
    {"PyQt5/QtCore.pyd", 3102720},
    {"PyQt5/QtGui.pyd", 2690048},
    {"PyQt5/QtWidgets.pyd", 5472256},
    {"PyQt5/sip.pyd", 106496},
    {"PyQt5/Qt/.keep_dir.txt", 0},
    {"PyQt5/Qt5/.keep_dir.txt", 0},
    {"PyQt5/qt-plugins/iconengines/qsvgicon.dll", 45568},
    {"PyQt5/qt-plugins/imageformats/qgif.dll", 40448},
    {"PyQt5/qt-plugins/imageformats/qicns.dll", 48640},
    {"PyQt5/qt-plugins/imageformats/qico.dll", 39936},
    {"PyQt5/qt-plugins/imageformats/qjpeg.dll", 423936},
    {"PyQt5/qt-plugins/imageformats/qsvg.dll", 34304},
    {"PyQt5/qt-plugins/imageformats/qtga.dll", 34816},
    {"PyQt5/qt-plugins/imageformats/qtiff.dll", 434176},
    {"PyQt5/qt-plugins/imageformats/qwbmp.dll", 31744},
    {"PyQt5/qt-plugins/imageformats/qwebp.dll", 554496},
    {"PyQt5/qt-plugins/mediaservice/dsengine.dll", 264704},
    {"PyQt5/qt-plugins/mediaservice/qtmedia_audioengine.dll", 48128},
    {"PyQt5/qt-plugins/mediaservice/wmfengine.dll", 317440},
    {"PyQt5/qt-plugins/platforms/qdirect2d.dll", 1386496},
    {"PyQt5/qt-plugins/platforms/qminimal.dll", 838656},
    {"PyQt5/qt-plugins/platforms/qoffscreen.dll", 737280},
    {"PyQt5/qt-plugins/platforms/qwindows.dll", 1446400},
    {"PyQt5/qt-plugins/platformthemes/qxdgdesktopportal.dll", 118272},
    {"PyQt5/qt-plugins/printsupport/windowsprintersupport.dll", 52224},
    {"PyQt5/qt-plugins/styles/qwindowsvistastyle.dll", 136704},
};

constexpr std::size_t expected_file_count = 63;
constexpr std::uint64_t expected_data_bytes = 73953224;

// splitmix64: fast, and its output does not compress.
struct byte_source {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void fill(char* out, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 8) {
            std::uint64_t word = next();
            for (std::size_t j = 0; j < 8 && i + j < count; ++j) out[i + j] = static_cast<char>(word >> (8 * j));
        }
    }
};

// Each file's bytes depend on its name only (FNV-1a), not on the order.
std::uint64_t seed_of(const char* name) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char* p = name; *p != 0; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
    return hash;
}

// The bytes of a directory's .dll files, in the order of their names, from
// the first again once all are used.
struct real_bytes {
    std::vector<fs::path> files;
    std::size_t next = 0;
    std::ifstream in;

    explicit real_bytes(const fs::path& directory) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory))
            if (entry.is_regular_file() && entry.path().extension() == ".dll" && entry.file_size() > 0)
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    }
    void fill(char* out, std::size_t count) {
        while (count > 0) {
            if (!in.is_open() || in.peek() == std::char_traits<char>::eof()) {
                in.close();
                in.clear();
                in.open(files[next++ % files.size()], std::ios::binary);
                continue;
            }
            in.read(out, static_cast<std::streamsize>(count));
            std::size_t got = static_cast<std::size_t>(in.gcount());
            out += got;
            count -= got;
            in.clear();
        }
    }
};

real_bytes* real_source = nullptr;  // set by --real

bool write_file(const fs::path& path, const std::vector<char>& head, std::uint64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    byte_source source{seed};
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = size - head.size(); left > 0;) {
        std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (real_source != nullptr)
            real_source->fill(block.data(), n);
        else
            source.fill(block.data(), n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    return static_cast<bool>(out);
}

// The many-files tree: 20 files at the top level (the module among them),
// then lib/pkg_NN with 9 files each and lib/pkg_NN/sub_NN with 12 each.
constexpr int many_packages = 20;
constexpr int many_top_files = 20;
constexpr int many_package_files = 9;
constexpr int many_subpackage_files = 12;
constexpr std::size_t many_file_count =
    many_top_files + many_packages * (many_package_files + many_packages * many_subpackage_files);

int make_many(const std::vector<char>& module_image, const fs::path& root) {
    std::vector<std::string> names;
    for (int i = 1; i < many_top_files; ++i) names.push_back("top_" + std::to_string(i) + ".pyd");
    char part[64];
    for (int p = 0; p < many_packages; ++p) {
        std::snprintf(part, sizeof part, "lib/pkg_%02d", p);
        std::string package = part;
        for (int f = 0; f < many_package_files; ++f) names.push_back(package + "/module_" + std::to_string(f) + ".py");
        for (int s = 0; s < many_packages; ++s) {
            std::snprintf(part, sizeof part, "/sub_%02d", s);
            std::string subpackage = package + part;
            for (int f = 0; f < many_subpackage_files; ++f)
                names.push_back(subpackage + "/module_" + std::to_string(f) + ".py");
        }
    }
    std::uint64_t total = 0;
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    std::vector<char> module_head = module_image;
    std::uint64_t module_size = std::max<std::uint64_t>(module_head.size(), 2048);
    if (!write_file(root / "Quillbrook_v6.1.dll", module_head, module_size, seed_of("Quillbrook_v6.1.dll"))) return 1;
    total += module_size;
    for (const std::string& name : names) {
        fs::path path = root / name;
        fs::create_directories(path.parent_path());
        std::uint64_t seed = seed_of(name.c_str());
        std::uint64_t size = 2048 + seed % (10 * 1024 + 1);
        if (!write_file(path, {}, size, seed)) {
            std::fprintf(stderr, "make_fixture: cannot write '%s'\n", path.c_str());
            return 1;
        }
        total += size;
    }
    if (names.size() + 1 != many_file_count) return 1;
    std::printf("make_fixture: %zu files, %llu bytes of data in %s\n", names.size() + 1,
                static_cast<unsigned long long>(total), root.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool many = argc == 4 && std::string(argv[1]) == "--many";
    if (many) ++argv, --argc;
    std::optional<real_bytes> real;
    if (argc == 5 && std::string(argv[1]) == "--real") {
        real.emplace(argv[2]);
        if (real->files.empty()) {
            std::fprintf(stderr, "make_fixture: no .dll file in '%s'\n", argv[2]);
            return 1;
        }
        real_source = &*real;
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixture [--many | --real DLL_DIRECTORY] MODULE_IMAGE.dll OUTPUT_DIRECTORY\n");
        return 2;
    }
    std::ifstream module_in(argv[1], std::ios::binary);
    std::vector<char> module_image((std::istreambuf_iterator<char>(module_in)), std::istreambuf_iterator<char>());
    if (module_image.empty()) {
        std::fprintf(stderr, "make_fixture: cannot read the module image '%s'\n", argv[1]);
        return 1;
    }
    if (many) return make_many(module_image, argv[2]);

    std::uint64_t total = 0;
    for (const fixture_file& file : fixture_files) total += file.size;
    if (std::size(fixture_files) != expected_file_count || total != expected_data_bytes ||
        module_image.size() > fixture_files[0].size) {
        std::fprintf(stderr, "make_fixture: the file table is out of shape\n");
        return 1;
    }

    fs::path root = argv[2];
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    for (const fixture_file& file : fixture_files) {
        fs::path path = root / file.name;
        fs::create_directories(path.parent_path());
        bool is_module = &file == &fixture_files[0];
        if (!write_file(path, is_module ? module_image : std::vector<char>{}, file.size, seed_of(file.name))) {
            std::fprintf(stderr, "make_fixture: cannot write '%s'\n", path.c_str());
            return 1;
        }
    }
    std::printf("make_fixture: %zu files, %llu bytes of data in %s\n", std::size(fixture_files),
                static_cast<unsigned long long>(total), root.c_str());
    return 0;
}
