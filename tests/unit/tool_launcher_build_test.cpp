// zabrik-onefile build on a small launcher made here, laid out as the kit's
// are (PE32+, page-aligned sections, a settings section, no resources): the
// added resource section, the settings, the headers, the checksum, that
// nothing else of the launcher changes, and the launchers it refuses.
#include "tools/image/executable_resources.h"
#include "tools/image/icon_file.h"
#include "tools/image/image_settings.h"
#include "tools/image/launcher_kit.h"
#include "tools/image/pe_image.h"
#include "tools/image/splash_image.h"
#include "settings/splash_resource.h"
#include "tools/cli/dependency_file.h"
#include "tools/system/sha256.h"
#include "tools/cli/tool_commands.h"
#include "tools/system/tool_platform.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Writes the lowest byte first: the value 0x8664 with a count of 2 becomes the bytes 64 86. It
// overwrites in place and does not grow the string, so at + count must lie within it.
void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::size_t optional_at = 0x58;
constexpr std::size_t table_at = optional_at + 240;
constexpr std::uint32_t page = 0x1000;
constexpr std::uint32_t settings_rva = 0x2000;
constexpr std::uint32_t settings_raw_size = 0x5000;
// 0x2000 + 0x4000 = 0x6000, which is the size of the file and of the loaded image, and a whole
// number of pages.
constexpr std::uint32_t launcher_size = settings_rva + settings_raw_size;

// The kit's settings: no payload identity, not cached.
const image_settings default_settings = {u"{TEMP}\\onefile_{PID}_{TIME}", u"Zabrik", u"zabrik-launcher", u"6.1.0.0",
                                         u"", u"Zabrik\x1fzabrik-launcher", false};

// The launcher: headers, .text of filler bytes, .zabrik with settings_block.
std::string launcher_image(char filler, const std::string& settings_block = encode_settings_block(default_settings),
                           const char* settings_name = ".zabrik") {
    // Starts from zeros, so a field that is not written below reads as 0. That includes the third
    // slot of the section table, which the tool needs empty to add its section.
    std::string image(launcher_size, '\0');
    image[0] = 'M', image[1] = 'Z';
    put(image, 0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    put(image, 0x44, 0x8664, 2);
    // Two sections: .text and the settings section. The tests expect the build to raise this count
    // to 3.
    put(image, 0x46, 2, 2);
    put(image, 0x54, 240, 2);
    put(image, optional_at, 0x20B, 2);
    put(image, optional_at + 8, 0x5000, 4);  // initialized data
    put(image, optional_at + 32, page, 4);
    put(image, optional_at + 36, page, 4);
    put(image, optional_at + 56, launcher_size, 4);
    put(image, optional_at + 60, page, 4);
    // A placeholder that is not the real checksum, so that a build which forgets to compute one is
    // noticed.
    put(image, optional_at + 64, 0x12345678, 4);
    put(image, optional_at + 108, 16, 4);
    image.replace(table_at, 5, ".text");
    // A section header gives its size in memory at offset 8, its address at 12, its size in the
    // file at 16 and its file offset at 20.
    put(image, table_at + 8, 0x10, 4);
    put(image, table_at + 12, page, 4);
    put(image, table_at + 16, page, 4);
    put(image, table_at + 20, page, 4);
    // The replaced length equals the length of the name, which keeps everything behind it in
    // place. A section name has room for 8 bytes; ".zabrik" uses 7.
    image.replace(table_at + 40, std::string(settings_name).size(), settings_name);
    put(image, table_at + 48, settings_block.size(), 4);
    put(image, table_at + 52, settings_rva, 4);
    put(image, table_at + 56, settings_raw_size, 4);
    put(image, table_at + 60, settings_rva, 4);
    image.replace(page, page, std::string(page, filler));
    // The block must fit the 0x4000 bytes of its section, or the string would grow past
    // launcher_size. The fields checked below end at 28 + 8192 + 4096 + 48 + 48 + 4 = 12416, well
    // within 16384.
    image.replace(settings_rva, settings_block.size(), settings_block);
    return image;
}

// Reads four bytes from the highest address down, the counterpart of put with a count of 4. The
// cast to an unsigned byte matters: a negative char such as 0xCC would otherwise fill the upper
// bits with ones.
std::uint32_t le(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i - 1]);
    return value;
}

// Gives the text as it stands in its room in the settings block: two bytes per unit, low byte
// first, then zeros up to capacity units. Comparing the whole room this way also shows that
// nothing of the previous text is left behind the new one. A text longer than the capacity would
// be cut.
std::string utf16le(const std::u16string& text, std::size_t capacity) {
    std::string bytes;
    for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    bytes.resize(2 * capacity, '\0');
    return bytes;
}

struct launcher_build : ::testing::Test {
    // Declared before kit because the kit path is computed from it, and members are initialised in
    // the order of their declaration.
    scratch_directory scratch;
    fs::path kit = scratch.at("kit");

    launcher_build() {
        // The two launchers differ in the filler of their code section, by which a test can tell
        // from a finished file which one was used.
        scratch.write("kit/" + std::string(gui_launcher_name), launcher_image('\xCC'));
        scratch.write("kit/" + std::string(console_launcher_name), launcher_image('\xC3'));
        fs::copy_file(fs::path(ZABRIK_SOURCE_DIR) / "resources" / "default.ico", kit / default_icon_name);
        scratch.write("app/app.dll", module_image());
        scratch.write("app/data/b.txt", "bravo");
        // The length is not a multiple of 8, so the data does not happen to end on an aligned
        // position.
        scratch.write("app/a.bin", std::string(100001, 'a'));
    }

    // Runs the tool with the fixture's kit. Tests that need another kit call run_tool themselves.
    tool_run run(const std::vector<std::string>& arguments) { return run_tool(arguments, kit); }

    // Gives a complete build command for the fixture's app and puts the extra options last, so
    // without extras it is a build that succeeds.
    std::vector<std::string> build_arguments(const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"build", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
};

// A build on a terminal ends with one line that sums it up; --quiet, and a
// standard error that is no terminal (a log), get none.
TEST_F(launcher_build, ABuildOnATerminalEndsWithOneSummaryLine) {
    struct row {
        std::vector<std::string> extra;
        bool terminal;
        std::string line;  // after "wrote '<output>': <size>, "
    };
    const std::vector<row> rows = {
        {{}, true, "3 entries, stored, a fresh folder per run, windows subsystem"},
        {{"--compress", "--cache", "--product", "P", "--subsystem", "console"}, true, "3 entries, compressed, cached, console subsystem"},
        {{"--quiet"}, true, ""},
        {{}, false, ""},
    };
    for (const row& r : rows) {
        std::string output = scratch.at("summary.exe");
        std::ostringstream out, err;
        int status = run_tool_command_line(build_arguments(output, r.extra), out, err, {kit, r.terminal});
        ASSERT_EQ(status, 0) << err.str();
        std::string want;
        if (!r.line.empty()) {
            char size[32];
            std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(fs::file_size(output)) / (1 << 20));
            want = "zabrik-onefile: wrote '" + output + "': " + size + ", " + r.line + "\n";
        }
        EXPECT_EQ(out.str() + err.str(), want) << ::testing::PrintToString(r.extra) << " terminal " << r.terminal;
        fs::remove(output);
    }
}

TEST_F(launcher_build, TheLauncherGainsAResourceSectionAndItsSettings) {
    std::string output = scratch.at("out.exe");
    tool_run built = run(build_arguments(output, {"--company", "Zäbrik", "--product", "Prüf", "--version", "1.2.3.4",
                                                  "--template", "{TEMP}\\t_{PRODUCT}_{PID}_{TIME}", "--copyright", "(c)"}));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out + built.err, "");
    std::string image = read_file(output);
    std::string launcher = launcher_image('\xCC');

    std::istringstream in(image);
    pe_image_layout layout = read_pe_image(in);
    ASSERT_EQ(layout.sections.size(), 3u);
    const pe_section& rsrc = layout.sections[2];
    EXPECT_EQ(rsrc.name, ".rsrc");
    EXPECT_EQ(rsrc.virtual_address, launcher_size) << "the next page after the last section";
    EXPECT_EQ(rsrc.raw_offset, launcher_size);
    EXPECT_EQ(rsrc.raw_size % page, 0u);
    EXPECT_GE(rsrc.raw_size, rsrc.virtual_size);
    EXPECT_LT(rsrc.raw_size - rsrc.virtual_size, page);
    EXPECT_EQ(image.size(), std::size_t{rsrc.raw_offset} + rsrc.raw_size);
    EXPECT_EQ(le(image, table_at + 80 + 36), 0x40000040u) << "initialized, readable data";
    EXPECT_EQ(le(image, optional_at + 56), (launcher_size + rsrc.virtual_size + page - 1) / page * page) << "SizeOfImage";
    EXPECT_EQ(le(image, optional_at + 8), 0x5000 + rsrc.raw_size) << "SizeOfInitializedData";
    EXPECT_EQ(layout.resource_table_size, rsrc.virtual_size);
    EXPECT_EQ(le(image, optional_at + 112 + 16), rsrc.virtual_address);

    std::istringstream again(image);
    EXPECT_EQ(layout.checksum, compute_pe_checksum(again, image.size(), layout.checksum_offset));
    EXPECT_NE(layout.checksum, 0x12345678u);

    version_texts texts{{1, 2, 3, 4}, u"Zäbrik", u"Prüf", u"(c)"};
    std::string pack_output = scratch.at("payload.bin");
    ASSERT_EQ(run({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", pack_output}).status, 0);
    struct want_resource {
        std::uint32_t type;
        std::string data;
    };
    const std::vector<want_resource> want = {
        {rt_icon, read_icon_file(kit / default_icon_name).at(0).data},
        {rt_rcdata, read_file(pack_output)},
        {rt_group_icon, encode_icon_group(read_icon_file(kit / default_icon_name))},
        {rt_version, encode_version_block(texts)},
        {rt_manifest, application_manifest("Pr_f")},
    };
    ASSERT_EQ(layout.resources.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const resource_leaf& leaf = layout.resources[i];
        EXPECT_EQ(leaf.type, want[i].type);
        EXPECT_EQ(leaf.name, want[i].type == rt_rcdata ? 27u : 1u) << leaf.type;
        EXPECT_EQ(leaf.language, 0u) << leaf.type;
        EXPECT_EQ(leaf.code_page, 1252u) << leaf.type;
        EXPECT_EQ(leaf.data_rva % 8, 0u) << leaf.type;
        std::optional<std::uint64_t> at = file_offset_of(layout, leaf.data_rva, leaf.size);
        ASSERT_TRUE(at) << leaf.type;
        EXPECT_TRUE(image.compare(*at, leaf.size, want[i].data) == 0) << "the data of type " << leaf.type;
    }
    for (std::uint32_t stamp : layout.resource_directory_time_stamps) EXPECT_EQ(stamp, 0u);

    // The settings, each followed by zeros to the end of its room.
    std::string settings = image.substr(settings_rva, settings_block_size);
    EXPECT_EQ(settings.substr(0, 32), encode_settings_block(default_settings).substr(0, 32)) << "marker and capacities";
    EXPECT_EQ(settings.substr(32, 8192), utf16le(u"{TEMP}\\t_{PRODUCT}_{PID}_{TIME}", 4096));
    EXPECT_EQ(settings.substr(32 + 8192, 2048), utf16le(u"Zäbrik", 1024));
    EXPECT_EQ(settings.substr(32 + 8192 + 2048, 2048), utf16le(u"Prüf", 1024));
    EXPECT_EQ(settings.substr(32 + 8192 + 4096, 48), utf16le(u"1.2.3.4", 24));
    // Without --cache no identity and the fresh run's mode.
    EXPECT_EQ(settings.substr(32 + 8192 + 4096 + 48, 48), std::string(48, '\0')) << "no payload identity";
    EXPECT_EQ(settings.substr(32 + 8192 + 4096 + 96, 4096), utf16le(u"Z\u00e4brik\x1fPr\u00fcf", 2048))
        << "the application's identity: the company and the product";
    EXPECT_EQ(le(settings, 32 + 8192 + 4096 + 96 + 4096), fresh_run_mode);

    // Nothing else of the launcher changed.
    std::string masked = image.substr(0, launcher_size);
    for (std::size_t at : {optional_at + 8, optional_at + 56, optional_at + 64, optional_at + 112 + 16, optional_at + 112 + 20})
        put(masked, at, le(launcher, at), 4);
    put(masked, 0x46, 2, 2);
    masked.replace(table_at + 80, 40, 40, '\0');
    masked.replace(settings_rva, settings_block_size, launcher.substr(settings_rva, settings_block_size));
    EXPECT_TRUE(masked == launcher);

    tool_run listed = run({"list", output});
    std::string module_size = std::to_string(module_image().size());
    EXPECT_EQ(listed.out, std::string(12 - module_size.size(), ' ') + module_size +
                              " app.dll\n      100001 a.bin\n           5 data\\b.txt\n")
        << listed.err;
}

TEST_F(launcher_build, TheSameInputsGiveTheSameBytesAndTheSubsystemPicksTheLauncher) {
    // The output's file name is an input (the default product), its folder is not.
    ASSERT_EQ(run(build_arguments(scratch.at("one/app.exe"))).status, 0);
    ASSERT_EQ(run(build_arguments(scratch.at("two/app.exe"))).status, 0);
    ASSERT_EQ(run(build_arguments(scratch.at("console/app.exe"), {"--subsystem", "console"})).status, 0);
    std::string one = read_file(scratch.at("one/app.exe"));
    EXPECT_TRUE(one == read_file(scratch.at("two/app.exe")));
    EXPECT_EQ(one[page], '\xCC');
    EXPECT_EQ(read_file(scratch.at("console/app.exe"))[page], '\xC3');
}

TEST_F(launcher_build, CacheBuildsCarryThePayloadsIdentityAndTheCachedRunMode) {
    ASSERT_EQ(run({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", scratch.at("p.bin")}).status, 0);
    std::string payload = read_file(scratch.at("p.bin"));
    std::string digest = sha256_hex(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::u16string identity(digest.begin(), digest.begin() + 16);

    tool_run built = run(build_arguments(scratch.at("cached.exe"), {"--cache", "--product", "Q"}));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "") << "the default cache template draws no warning";
    std::string settings = read_file(scratch.at("cached.exe")).substr(settings_rva, settings_block_size);
    EXPECT_EQ(settings.substr(32, 8192), utf16le(default_cache_template, 4096));
    EXPECT_EQ(settings.substr(32 + 8192 + 4096 + 48, 48), utf16le(identity, 24));
    EXPECT_EQ(le(settings, 32 + 8192 + 4096 + 96 + 4096), cached_run_mode);

    // Another payload, another identity; the same payload, the same bytes.
    scratch.write("app/data/b.txt", "bravO");
    ASSERT_EQ(run(build_arguments(scratch.at("newer.exe"), {"--cache", "--product", "Q"})).status, 0);
    EXPECT_NE(read_file(scratch.at("newer.exe")).substr(settings_rva + 32 + 8192 + 4096 + 48, 32),
              settings.substr(32 + 8192 + 4096 + 48, 32));

    // A fresh-run template that names the key gets the identity too, and keeps the fresh run's mode.
    ASSERT_EQ(run(build_arguments(scratch.at("named.exe"), {"--template", "{TEMP}\\x_{PAYLOAD_ID}_{PID}"})).status, 0);
    std::string named = read_file(scratch.at("named.exe")).substr(settings_rva, settings_block_size);
    EXPECT_NE(named.substr(32 + 8192 + 4096 + 48, 2), std::string(2, '\0'));
    EXPECT_EQ(le(named, 32 + 8192 + 4096 + 96 + 4096), fresh_run_mode);
}

TEST_F(launcher_build, ACacheBuildRefusesAFileNamedLikeTheCachesMarkAtTheTop) {
    scratch.write("app/.Zabrik-Onefile-0123456789abcdef", "the app's own");
    tool_run refused = run(build_arguments(scratch.at("cached.exe"), {"--cache", "--product", "P"}));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.err, "zabrik-onefile: a --cache build cannot carry '.Zabrik-Onefile-0123456789abcdef': "
                           "names beginning with '.zabrik-onefile-' at the top of the app directory are the cache's "
                           "own\n");
    EXPECT_FALSE(fs::exists(scratch.at("cached.exe")));
    // Below the top, or in a fresh-run build, the name is the app's to use.
    ASSERT_EQ(run(build_arguments(scratch.at("fresh.exe"))).status, 0);
    fs::rename(scratch.at("app/.Zabrik-Onefile-0123456789abcdef"), scratch.at("app/data/.zabrik-onefile-x"));
    tool_run built = run(build_arguments(scratch.at("cached.exe"), {"--cache", "--product", "P"}));
    EXPECT_EQ(built.status, 0) << built.err;
}

const std::string own_manifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
    "manifestVersion=\"1.0\">\n  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"
    "</windowsSettings></application>\n</assembly>\n";

TEST_F(launcher_build, EveryImageOfTheIconAndTheUsersManifestAreCarried) {
    std::string bitmap = read_file((kit / default_icon_name).string()).substr(22);
    // In the .ico format a width or height of 0 stands for 256. The second image begins with the
    // PNG signature, so both kinds of image data an icon may hold are covered.
    const std::vector<icon_image> images = {{128, 128, 0, 1, 32, bitmap},
                                            {0, 0, 0, 1, 32, std::string("\x89PNG\r\n\x1a\n", 8) + "png data"}};
    std::string icon = scratch.write("my.ico", icon_file_of(images));
    std::string manifest = scratch.write("my.manifest", own_manifest);
    std::string output = scratch.at("out.exe");
    tool_run built = run(build_arguments(output, {"--icon", icon, "--manifest", manifest}));
    ASSERT_EQ(built.status, 0) << built.err;
    std::string image = read_file(output);
    std::istringstream in(image);
    pe_image_layout layout = read_pe_image(in);
    // Keyed by type and name, which makes the checks independent of the order in the file. Two
    // resources under the same key would collapse into one and make the count below too small.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> resources;
    for (const resource_leaf& leaf : layout.resources) {
        std::optional<std::uint64_t> at = file_offset_of(layout, leaf.data_rva, leaf.size);
        ASSERT_TRUE(at);
        resources[{leaf.type, leaf.name}] = image.substr(*at, leaf.size);
    }
    EXPECT_EQ(resources.size(), 6u) << "payload, group, version, manifest and two icons";
    EXPECT_EQ((resources[{rt_manifest, 1}]), own_manifest);
    EXPECT_EQ((resources[{rt_icon, 1}]), images[0].data);
    EXPECT_EQ((resources[{rt_icon, 2}]), images[1].data);
    EXPECT_EQ((resources[{rt_group_icon, 1}]), encode_icon_group(images));
}

TEST_F(launcher_build, AManifestThatIsNotOneIsRefusedBeforeAnythingIsWritten) {
    // Both possible outputs exist beforehand, so the test can show that neither the executable nor
    // the dependency file is touched by a refusal.
    std::string output = scratch.write("out/old.exe", "previous contents");
    std::string depfile = scratch.write("out/old.d", "previous depfile");
    struct row {
        const char* what;
        std::string manifest;
        std::string message;
    };
    const std::vector<row> rows = {
        {"Latin-1", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><d>\xe4</d></assembly>", "it is not UTF-8 text"},
        {"a resource script", "1 24 \"app.manifest\"\n", "it has no root element <assembly>"},
        {"a .NET configuration", "<?xml version=\"1.0\"?><configuration></configuration>",
         "it has no root element <assembly> (its root element is <configuration>)"},
        {"cut short", own_manifest.substr(0, own_manifest.size() - 5), "it does not end with the closing tag </assembly>"},
    };
    // The bad manifest is written anew for each row under the same name. Reading it back
    // afterwards shows that the tool does not alter its input.
    for (const row& r : rows) {
        std::string manifest = scratch.write("bad.manifest", r.manifest);
        tool_run refused = run(build_arguments(output, {"--manifest", manifest, "--depfile", depfile}));
        EXPECT_EQ(refused.status, failure_status) << r.what;
        EXPECT_EQ(refused.err, "zabrik-onefile: the manifest '" + manifest + "' is not an application manifest: " +
                                   r.message + "\n")
            << r.what;
        EXPECT_EQ(read_file(manifest), r.manifest) << r.what;
    }
    // The manifest name belongs to the manifest the tool makes itself, so giving a whole manifest
    // as well is a contradiction and counts as a usage error.
    tool_run both = run(build_arguments(output, {"--manifest", scratch.write("good.manifest", own_manifest),
                                                 "--manifest-name", "x"}));
    EXPECT_EQ(both.status, usage_status) << both.err;
    tool_run missing = run(build_arguments(output, {"--manifest", scratch.at("none.manifest")}));
    // Only the beginning is compared, because the reason after the colon comes from the system.
    EXPECT_EQ(missing.err.rfind("zabrik-onefile: cannot open the manifest '" + scratch.at("none.manifest") + "': ", 0), 0u)
        << missing.err;
    EXPECT_EQ(read_file(output), "previous contents");
    EXPECT_EQ(read_file(depfile), "previous depfile");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.at("out"))) left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared with the expected list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.d", "old.exe"})) << "nothing staged is left";
}

TEST_F(launcher_build, TheDependencyFileNamesTheKitTheFoldersAndEveryFileRead) {
    // The name has a space, a hash and a dollar sign, which a dependency file has to escape in two
    // different ways.
    scratch.write("app/my file#1$.txt", "odd name");
    scratch.make_directory("app/empty");
    std::string manifest = scratch.write("my.manifest", own_manifest);
    std::string depfile = scratch.at("out/app.d");
    scratch.make_directory("out");
    tool_run built = run(build_arguments(scratch.at("out/app.exe"), {"--depfile", depfile, "--manifest", manifest,
                                                                    "--subsystem", "console"}));
    ASSERT_EQ(built.status, 0) << built.err;
    std::string app = scratch.at("app");
    // The order is fixed: launcher, icon, manifest, then the folders, then the files with the
    // module first. Folders are listed because adding or removing a file changes the folder's
    // time, and that is what makes Ninja build again. The empty folder counts too.
    std::string want = scratch.at("out/app.exe") + ": \\\n  " + (kit / console_launcher_name).string() + " \\\n  " +
                       (kit / default_icon_name).string() + " \\\n  " + manifest + " \\\n  " + app + " \\\n  " + app +
                       "/data \\\n  " + app + "/empty \\\n  " + app + "/app.dll \\\n  " + app + "/a.bin \\\n  " + app +
                       "/my\\ file\\#1$$.txt \\\n  " + app + "/data/b.txt\n";
    EXPECT_EQ(read_file(depfile), want);

    // A name that Ninja's reader cannot take stops the build before anything is written.
    scratch.write("app/it's.txt", "apostrophe");
    // New output names are used, so their absence afterwards is proof that nothing was written.
    tool_run refused = run(build_arguments(scratch.at("out/second.exe"), {"--depfile", scratch.at("out/second.d")}));
    EXPECT_EQ(refused.status, failure_status);
    EXPECT_EQ(refused.err, "zabrik-onefile: cannot name '" + app +
                               "/it's.txt' in the dependency file: Ninja cannot read a path with the character '''\n");
    EXPECT_FALSE(fs::exists(scratch.at("out/second.exe")));
    EXPECT_FALSE(fs::exists(scratch.at("out/second.d")));
}

// A space and a hash get a backslash, and a dollar sign is doubled. Backslashes directly before a
// space or a hash are doubled first, so one becomes three and two become five.
TEST(DependencyFile, SpacesHashesAndDollarsAreEscapedAsNinjaReadsThem) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/a/plain-name_1.2+x", "/a/plain-name_1.2+x"},
        {"/a b/c  d", "/a\\ b/c\\ \\ d"},
        {"/a#b", "/a\\#b"},
        {"/a$b$$", "/a$$b$$$$"},
        {"/a\\ b", "/a\\\\\\ b"},        // a backslash before a space: both escaped
        {"/a\\\\#b", "/a\\\\\\\\\\#b"},  // two before a '#'
        {"/a\\b", "/a\\b"},              // before anything else a backslash stays as it is
        {"/\xc3\xa4(1)[2]{3}%=@!,~", "/\xc3\xa4(1)[2]{3}%=@!,~"},
    };
    for (const auto& [path, escaped] : rows)
        EXPECT_EQ(dependency_file_text("/out.exe", {path}), "/out.exe: \\\n  " + escaped + "\n") << path;
    // These characters have no form that could be read back, so the path is refused instead of
    // written. The path is the argument here, which leaves the output name before the colon out of
    // the matter.
    for (const char* bad : {"/a\nb", "/a\tb", "/a;b", "/a&b", "/a`b", "/a^b"})
        EXPECT_NE(message_of([&] { dependency_file_text("/out.exe", {bad}); }).find("in the dependency file"),
                  std::string::npos)
            << bad;
}

TEST_F(launcher_build, LaunchersThatCannotBePatchedAreRefused) {
    std::string other_room = encode_settings_block(default_settings);
    // Offset 12 in the block's head holds one of the capacities. A different number there means a
    // launcher whose fields lie elsewhere than this tool expects.
    put(other_room, 12, 2048, 4);
    std::string signed_launcher = launcher_image('\xCC');
    // Data directory 4 is the certificate table. A size other than zero marks the launcher as
    // signed, and a signature would not survive the changes a build makes.
    put(signed_launcher, optional_at + 112 + 8 * 4 + 4, 0x100, 4);
    std::string crowded = launcher_image('\xCC');
    // One byte in the slot after the second section header is enough to show that the slot is in
    // use and cannot take a new header.
    crowded[table_at + 80] = 'x';
    std::string overlay = launcher_image('\xCC') + "tail";
    struct row {
        const char* what;
        std::string launcher;
        std::string message;
    };
    // The row with another marker also carries the changed capacity, yet expects the message about
    // the marker: the marker is checked before the numbers behind it are believed.
    const std::vector<row> rows = {
        {"no settings section", launcher_image('\xCC', encode_settings_block(default_settings), ".other"),
         "it has no .zabrik section"},
        {"another marker", launcher_image('\xCC', "ZBKSET99" + other_room.substr(8)), "does not hold the settings block"},
        {"another room", launcher_image('\xCC', other_room), "keeps other room than this tool writes"},
        {"signed", signed_launcher, "it is signed"},
        {"no room for a section header", crowded, "no room for one more section"},
        {"data after the last section", overlay, "data follows its last section"},
        {"not an image", "MZ", "not a usable PE image"},
    };
    std::string output = scratch.write("out/old.exe", "previous contents");
    for (const row& r : rows) {
        // Replaces the kit's launcher for this row. After the loop it is removed altogether to
        // reach the message for a missing one.
        scratch.write("kit/" + std::string(gui_launcher_name), r.launcher);
        tool_run refused = run(build_arguments(output));
        EXPECT_EQ(refused.status, failure_status) << r.what;
        std::string want = "zabrik-onefile: cannot use the launcher '" + (kit / gui_launcher_name).string() + "': ";
        EXPECT_EQ(refused.err.rfind(want, 0), 0u) << r.what << ": " << refused.err;
        EXPECT_NE(refused.err.find(r.message), std::string::npos) << r.what << ": " << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << r.what;
        EXPECT_EQ(read_file(output), "previous contents") << r.what;
    }
    fs::remove(kit / gui_launcher_name);
    tool_run missing = run(build_arguments(output));
    EXPECT_NE(missing.err.find("the launcher kit is missing: no launcher-windows.exe in '" + kit.string() + "'"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(fs::directory_iterator(scratch.at("out"))->path().filename(), "old.exe") << "nothing staged is left";
}

TEST_F(launcher_build, AMissingKitIsNamedWithWhereItWasLookedForAndHowToPointAtIt) {
    // The tool copied alone: an empty folder beside it, or no known folder at all.
    scratch.make_directory("alone");
    // The empty path stands for a tool that cannot tell where it is, and the message then says so
    // instead of quoting an empty name.
    for (const fs::path& empty_kit : {fs::path(scratch.at("alone")), fs::path()}) {
        tool_run refused = run_tool(build_arguments(scratch.at("out.exe")), empty_kit);
        std::string looked = empty_kit.empty() ? "nowhere (the tool cannot tell its own location)"
                                               : "'" + empty_kit.string() + "'";
        EXPECT_EQ(refused.status, failure_status);
        // The icon is named here although the launchers are missing too, because the icon is
        // looked for first. When only a launcher is absent, the message names that launcher.
        EXPECT_EQ(refused.err, "zabrik-onefile: the launcher kit is missing: no default.ico in " + looked +
                                   " (the tool looks in ZABRIK_ONEFILE_KIT, else in ../share/zabrik-onefile beside "
                                   "its own folder, else in its own folder); set ZABRIK_ONEFILE_KIT to the folder "
                                   "with launcher-windows.exe, launcher-console.exe and default.ico\n");
        EXPECT_FALSE(fs::exists(scratch.at("out.exe")));
    }
}

TEST_F(launcher_build, QuietStrictAndDryRunForScripts) {
    const std::string previous = "previous contents";
    std::string module_line = std::to_string(module_image().size());
    module_line = std::string(12 - module_line.size(), ' ') + module_line + " app.dll\n";
    const std::string listing = module_line + "      100001 a.bin\n           5 data\\b.txt\n";
    const std::string warning =
        "zabrik-onefile: warning: --exclude '*.pdb' matches nothing in the app directory\n";
    struct row {
        const char* what;
        std::vector<std::string> options;
        int status;
        std::string out, err;
        bool written;
    };
    const std::vector<row> rows = {
        {"a warning", {"--exclude", "*.pdb"}, 0, "", warning, true},
        {"--quiet keeps the warning", {"--quiet", "--exclude", "*.pdb"}, 0, "", warning, true},
        {"--strict without a warning", {"--strict"}, 0, "", "", true},
        {"--strict with a warning",
         {"--strict", "--exclude", "*.pdb"},
         failure_status,
         "",
         "zabrik-onefile: error: --exclude '*.pdb' matches nothing in the app directory\n"
         "zabrik-onefile: --strict: 1 warning is an error; nothing is written\n",
         false},
        {"--dry-run", {"--dry-run", "--exclude", "*.pdb"}, 0, listing, warning, false},
        {"--dry-run --strict", {"--dry-run", "--strict"}, 0, listing, "", false},
    };
    for (const row& r : rows) {
        for (const char* command : {"build", "pack"}) {
            scratch_directory place;
            std::string output = place.write(std::string(command) == "build" ? "out/o.exe" : "out/o.bin", previous);
            std::string beside = place.write("out/mine.txt", "the user's own");
            std::vector<std::string> arguments = {command, "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                                  output};
            arguments.insert(arguments.end(), r.options.begin(), r.options.end());
            tool_run result = run(arguments);
            std::string shown = std::string(command) + ", " + r.what;
            EXPECT_EQ(result.status, r.status) << shown << ": " << result.err;
            EXPECT_EQ(result.out, r.out) << shown;
            EXPECT_EQ(result.err, r.err) << shown;
            std::string written = read_file(output);
            EXPECT_EQ(written != previous, r.written) << shown;
            if (r.written) EXPECT_EQ(written.substr(0, 2), std::string(command) == "build" ? "MZ" : "KA") << shown;
            EXPECT_EQ(read_file(beside), "the user's own") << shown;
            EXPECT_EQ(std::distance(fs::directory_iterator(place.at("out")), fs::directory_iterator()), 2) << shown;
        }
    }
    // --quiet leaves out notes that are no warning; --dry-run checks the launcher too.
    tool_run quiet = run(build_arguments(scratch.at("app/own.exe"), {"--quiet"}));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    fs::remove(kit / gui_launcher_name);
    tool_run dry = run(build_arguments(scratch.at("dry.exe"), {"--dry-run"}));
    EXPECT_EQ(dry.status, failure_status);
    EXPECT_EQ(dry.out, "");
    EXPECT_NE(dry.err.find("the launcher kit is missing: no launcher-windows.exe"), std::string::npos) << dry.err;
    EXPECT_FALSE(fs::exists(scratch.at("dry.exe")));
}

TEST_F(launcher_build, AnOutputThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
    // A row creates the node with make and checks it with still afterwards. Both are functions
    // because each kind of node needs its own way of being created and recognised.
    struct row {
        const char* what;
        std::function<bool(const std::string&)> make;  // false: cannot be made here
        std::string kind;
        std::function<bool(const std::string&)> still;
    };
    const std::vector<row> rows = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "a FIFO (named pipe)",
         [](const std::string& path) { return fs::is_fifo(path); }},
        {"a directory",
         [](const std::string& path) {
             fs::create_directory(path);
             std::ofstream(path + "/inside.txt") << "kept";
             return true;
         },
         "a directory", [](const std::string& path) { return fs::is_directory(path) && read_file(path + "/inside.txt") == "kept"; }},
        {"a character device like /dev/full",
         [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; },
         "a character device",
         [](const std::string& path) {
             // Checks the device number too, so a node that was removed and made again as another
             // device would be noticed.
             struct stat status {};
             return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 7);
         }},
        {"a link to a FIFO",
         [](const std::string& path) {
             // The link and its target are both created. The check afterwards looks at the link
             // itself and then through it, so replacing the link by a file would fail even if the
             // pipe survived.
             return ::mkfifo((path + ".fifo").c_str(), 0600) == 0 && ::symlink((path + ".fifo").c_str(), path.c_str()) == 0;
         },
         "a FIFO (named pipe)", [](const std::string& path) { return fs::is_symlink(path) && fs::is_fifo(path); }},
    };
    for (const row& r : rows) {
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--dry-run"}}) {
            for (const char* command : {"build", "pack"}) {
                scratch_directory place;
                std::string output = place.at("node");
                std::string beside = place.write("mine.txt", "the user's own");
                std::string shown = std::string(command) + " -o " + r.what + (options.empty() ? "" : " --dry-run");
                // Creating a device node usually needs privileges. Such a row is reported with the
                // system's reason and skipped, so the test still runs for ordinary users.
                if (!r.make(output)) {
                    std::printf("skipped %s: cannot be made here (%s)\n", shown.c_str(), std::strerror(errno));
                    continue;
                }
                std::vector<std::string> arguments = {command, "--app-dir", scratch.at("app"), "--module", "app.dll",
                                                      "-o", output};
                arguments.insert(arguments.end(), options.begin(), options.end());
                // The refusal has to come before the output is opened: opening a FIFO for writing
                // waits for a reader, and the test would hang here.
                tool_run refused = run(arguments);
                EXPECT_EQ(refused.status, failure_status) << shown;
                EXPECT_EQ(refused.out, "") << shown;
                EXPECT_EQ(refused.err, "zabrik-onefile: the output '" + output + "' is " + r.kind +
                                           ", not a regular file: choose another output path\n")
                    << shown;
                // Asks the node itself, since a correct message alone would not show that the node
                // was left in place.
                EXPECT_TRUE(r.still(output)) << shown << ": the node was changed";
                EXPECT_EQ(read_file(beside), "the user's own") << shown;
                for (const fs::directory_entry& entry : fs::directory_iterator(place.path()))
                    EXPECT_FALSE(entry.path().filename().string().starts_with(".zabrik-onefile-")) << shown;
            }
        }
    }
}

TEST_F(launcher_build, MissingFoldersOfTheOutputAreMadeAndARefusedRunMakesNone) {
    for (const char* command : {"build", "pack"}) {
        scratch_directory place;
        // Two folders are missing on the way to the output, so creating just the last one would
        // not be enough.
        std::string output = place.at("new/deeper/o.exe");
        tool_run built = run({command, "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", output});
        EXPECT_EQ(built.status, 0) << command << ": " << built.err;
        EXPECT_TRUE(fs::is_regular_file(output)) << command;
        EXPECT_EQ(std::distance(fs::directory_iterator(place.at("new/deeper")), fs::directory_iterator()), 1) << command;

        // The pattern matches nothing, and --strict turns that warning into a refusal. It has to
        // come before the folders are created, or an empty folder would remain.
        tool_run refused = run({command, "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                place.at("other/o.exe"), "--strict", "--exclude", "nothing"});
        EXPECT_EQ(refused.status, failure_status) << command;
        EXPECT_FALSE(fs::exists(place.at("other"))) << command;
        tool_run dry = run({command, "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                            place.at("dry/o.exe"), "--dry-run"});
        EXPECT_EQ(dry.status, 0) << command << ": " << dry.err;
        EXPECT_FALSE(fs::exists(place.at("dry"))) << command;
    }
}

TEST_F(launcher_build, WhatTheAppDirectoryHoldsAmissIsWarnedOf) {
    // An earlier onefile executable, copied into the app directory.
    ASSERT_EQ(run(build_arguments(scratch.at("earlier.exe"))).status, 0);
    struct row {
        const char* what;
        std::function<void(const scratch_directory&)> make;
        std::string module;
        std::vector<std::string> options;
        std::string warning;
        // Comparing the listing as well shows what the warning means for the payload: the old
        // executable is still carried, while the dangling link and the excluded folder are not.
        std::string listed;  // the listing's lines after the module's; the folder bin/ is left out
    };
    const std::string earlier = read_file(scratch.at("earlier.exe"));
    auto line = [](std::size_t size, const std::string& name) {
        std::string text = std::to_string(size);
        return std::string(12 - text.size(), ' ') + text + " " + name + "\n";
    };
    const std::string data = line(5, "data\\b.txt");
    // Each row leads to exactly one warning. Patterns ignore case and a trailing slash, and
    // "LOGS/" counts as matching although "logs" has already left out the same folder. In the last
    // row the module stays in spite of its excluded folder, and the app.dll at the top is then an
    // ordinary file listed after it.
    const std::vector<row> rows = {
        {"an earlier onefile executable",
         [&](const scratch_directory& app) { app.write("dist/Earlier.EXE", earlier); },
         "app.dll",
         {},
         "'dist\\Earlier.EXE' is a onefile executable made earlier (it carries a payload as resource 27), and goes "
         "into this payload whole; leave it out with --exclude",
         data + line(earlier.size(), "dist\\Earlier.EXE")},
        {"a dangling symbolic link",
         [](const scratch_directory& app) { ::symlink("gone.txt", (app.path() / "data" / "link.txt").c_str()); },
         "app.dll",
         {},
         "'data/link.txt' is a symbolic link to nothing: it is left out",
         data},
        {"two --exclude patterns of one folder, and one that matches nothing",
         [](const scratch_directory& app) { app.write("logs/run.log", "l"); },
         "app.dll",
         {"--exclude", "logs", "--exclude", "LOGS/", "--exclude", "**/*.tmp"},
         "--exclude '**/*.tmp' matches nothing in the app directory",
         data},
        {"an --exclude that would leave out the module's folder",
         [](const scratch_directory& app) { app.write("bin/app.dll", module_image()); },
         "bin/app.dll",
         {"--exclude", "BIN/"},
         "--exclude 'BIN/' matches the module 'bin\\app.dll', which is carried all the same",
         line(module_image().size(), "app.dll") + data},
    };
    for (const row& r : rows) {
        scratch_directory app;
        app.write("app.dll", module_image());
        app.write("data/b.txt", "bravo");
        r.make(app);
        for (bool strict : {false, true}) {
            // The strict run gets another output name, because the file of the first round still
            // exists and would defeat the check that nothing was written.
            std::string output = scratch.at(strict ? "strict.bin" : "p.bin");
            std::vector<std::string> arguments = {"pack", "--app-dir", app.path().string(), "--module", r.module,
                                                  "-o", output};
            arguments.insert(arguments.end(), r.options.begin(), r.options.end());
            if (strict) arguments.push_back("--strict");
            tool_run result = run(arguments);
            if (strict) {
                EXPECT_EQ(result.status, failure_status) << r.what;
                // The text of the warning stays the same; only the word before it changes from
                // "warning" to "error".
                EXPECT_EQ(result.err, "zabrik-onefile: error: " + r.warning +
                                          "\nzabrik-onefile: --strict: 1 warning is an error; nothing is written\n")
                    << r.what;
                EXPECT_FALSE(fs::exists(output)) << r.what;
                continue;
            }
            EXPECT_EQ(result.status, 0) << r.what << ": " << result.err;
            EXPECT_EQ(result.err, "zabrik-onefile: warning: " + r.warning + "\n") << r.what;
            tool_run listed = run({"list", output});
            std::string lines;
            std::istringstream in(listed.out);
            // Reads the first line and drops it. The rest of the stream is then compared with the
            // expected listing.
            std::getline(in, lines);  // the module
            // The parentheses around the first iterator are needed: without them the line would
            // declare a function instead of a string.
            std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rest, r.listed) << r.what;
        }
    }
}

// An executable of any payload form, written into its own app directory,
// is known as the tool's on the next build: it is left out of the payload,
// and the build gives the same bytes; copied elsewhere into an app
// directory it is warned of as an earlier onefile executable.
TEST_F(launcher_build, EachFormBuildsIntoItsAppDirectoryAgainAndIsKnownThereAfter) {
    scratch.make_directory("app/dist");
    const std::string output = scratch.at("app/dist/app.exe");
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"--compress"}, std::vector<std::string>{"--cache"}}) {
        const std::string shown = form.empty() ? "stored" : form[0];
        fs::remove(output);
        tool_run first = run(build_arguments(output, form));
        ASSERT_EQ(first.status, 0) << shown << ": " << first.err;
        const std::string built = read_file(output);
        tool_run second = run(build_arguments(output, form));
        EXPECT_EQ(second.status, 0) << shown << ": " << second.err;
        EXPECT_EQ(second.err, first.err) << shown;
        EXPECT_TRUE(read_file(output) == built) << shown << ": the same bytes again";

        scratch_directory app;
        app.write("app.dll", module_image());
        app.write("old.exe", built);
        tool_run packed = run({"pack", "--app-dir", app.path().string(), "--module", "app.dll", "-o", scratch.at("p.bin")});
        EXPECT_EQ(packed.status, 0) << shown << ": " << packed.err;
        EXPECT_EQ(packed.err, "zabrik-onefile: warning: 'old.exe' is a onefile executable made earlier (it carries a "
                              "payload as resource 27), and goes into this payload whole; leave it out with --exclude\n")
            << shown;
    }
}

TEST(LauncherKit, TheVariableThenTheInstalledShareThenTheToolsOwnDirectory) {
    scratch_directory scratch;
    scratch.write("usr/bin/zabrik-onefile");
    scratch.make_directory("usr/share/zabrik-onefile");
    scratch.write("zip/zabrik-onefile");
    fs::path installed = scratch.at("usr/bin/zabrik-onefile");
    // A value in the variable wins and is returned as given, even though the folder does not
    // exist. A wrong setting is therefore reported later by its own name and not silently
    // replaced.
    EXPECT_EQ(choose_launcher_kit("/elsewhere", installed), fs::path("/elsewhere"));
    // An empty variable counts the same as an unset one.
    EXPECT_EQ(choose_launcher_kit("", installed), scratch.path() / "usr/share/zabrik-onefile");
    EXPECT_EQ(choose_launcher_kit(std::nullopt, installed), scratch.path() / "usr/share/zabrik-onefile");
    // No share folder exists beside this folder, so the choice falls back to the folder of the
    // tool itself, as when everything is unpacked into one place.
    EXPECT_EQ(choose_launcher_kit(std::nullopt, scratch.at("zip/zabrik-onefile")), scratch.path() / "zip");
    // The running program is the test binary, so this line has to follow when that binary is
    // renamed. The fallback to an empty path makes a failed lookup show as a wrong name.
    EXPECT_EQ(own_executable_path().value_or(fs::path()).filename(), "tool_unit_tests");
}

}  // namespace

namespace {

TEST_F(launcher_build, ASplashBecomesResource28BesideThePayloadWithItsTimeout) {
    // A BMP of 2 x 1 pixels, 24 bits: its one row padded to 8 bytes.
    std::string bmp = std::string("BM") + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0", 20) +
                      std::string(24, '\0') + std::string(8, '\x55');
    std::string splash = scratch.write("splash.bmp", bmp);
    for (bool with_timeout : {false, true}) {
        std::string output = scratch.at(with_timeout ? "timed.exe" : "plain.exe");
        std::vector<std::string> extra = {"--splash", splash};
        if (with_timeout) extra.insert(extra.end(), {"--splash-timeout", "90"});
        tool_run built = run(build_arguments(output, extra));
        ASSERT_EQ(built.status, 0) << built.err;
        std::string image = read_file(output);
        std::istringstream in(image);
        pe_image_layout layout = read_pe_image(in);
        const resource_leaf* leaf = find_resource(layout, rt_rcdata, splash_resource_id);
        ASSERT_NE(leaf, nullptr);
        EXPECT_NE(find_resource(layout, rt_rcdata, payload_resource_id), nullptr);
        std::optional<std::uint64_t> at = file_offset_of(layout, leaf->data_rva, leaf->size);
        ASSERT_TRUE(at);
        EXPECT_EQ(image.substr(*at, leaf->size), encode_splash_resource(bmp, with_timeout ? 90 : 30));
    }
    std::string output = scratch.at("none.exe");
    ASSERT_EQ(run(build_arguments(output)).status, 0);
    std::string image = read_file(output);
    std::istringstream in(image);
    EXPECT_EQ(find_resource(read_pe_image(in), rt_rcdata, splash_resource_id), nullptr) << "no splash, no resource";
}

}  // namespace
