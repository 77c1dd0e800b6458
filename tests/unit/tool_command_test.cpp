// zabrik-onefile's command line run in-process: help, the one-line refusals
// of bad input with nothing left at the output, pack and list end to end,
// and the progress lines of large payloads.
#include "tools/image/icon_file.h"
#include "tools/image/image_settings.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/tool_error.h"
#include "tools/cli/command_options.h"
#include "tools/cli/tool_commands.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Appends text to an empty string count times, so a count of 0 gives an empty string. It is needed
// for multi-byte characters, because the fill constructor of std::string repeats a single char.
std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Compares the names of the direct children with the prefix, files and folders alike, and stops at
// the first hit; deeper folders are not searched. The directory has to exist, since this iterator
// constructor throws when it cannot open one. The comparison is case-sensitive.
bool leaves_staging_in(const std::string& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().starts_with(".zabrik-onefile-")) return true;
    return false;
}

TEST(ToolCommand, HelpOfEachCommandGoesToStandardOutput) {
    // The first argument labels the row in failure messages, so a row needs at least one argument.
    // Mentions are searched as substrings, which leaves wording and order of the help free while
    // pinning the options and limits named here.
    struct row {
        std::vector<std::string> arguments;
        std::vector<std::string> mentions;
    };
    const std::vector<row> rows = {
        {{"--help"}, {"zabrik-onefile build", "zabrik-onefile pack", "zabrik-onefile list"}},
        {{"build", "--help"},
         {"--app-dir DIR", "--module REL", "-o OUT.exe", "--company", "--product", "--version A.B.C.D", "--copyright",
          "--icon FILE.ico", "--manifest-name", "--template", "{TEMP}\\onefile_{PID}_{TIME}", "--subsystem",
          "ZABRIK_ONEFILE_KIT", "6.1.0.0", "at most 1023 UTF-16 code units", "at most 4095 UTF-16 code units",
          "No other program is started"}},
        {{"pack", "-h"}, {"--app-dir DIR", "--module REL", "-o PAYLOAD.bin"}},
        {{"list", "--help"}, {"list FILE", "size"}},
    };
    for (const row& r : rows) {
        tool_run run = run_tool(r.arguments);
        EXPECT_EQ(run.status, 0) << r.arguments[0];
        // Help that was asked for is a result and not an error, so the error stream has to stay
        // empty and the text can be piped.
        EXPECT_EQ(run.err, "") << r.arguments[0];
        for (const std::string& mention : r.mentions)
            EXPECT_NE(run.out.find(mention), std::string::npos) << r.arguments[0] << " help lacks " << mention;
    }
}

TEST(ToolCommand, BadInputIsOneLineAndLeavesTheOutputAlone) {
    scratch_directory scratch;
    std::string app = scratch.at("app");
    scratch.write("app/app.dll", module_image());
    scratch.write("app/plugins/p.dll");
    scratch.write("icon.txt", "not an icon");
    // An app directory with a file of the launcher's run mark's name at its top.
    std::string marked_app = scratch.at("marked");
    scratch.write("marked/app.dll", module_image());
    scratch.write("marked/.ZABRIK-onefile-Run", "mine");
    std::string out_directory = scratch.at("out");
    std::string out = scratch.write("out/old.exe", "previous contents");
    fs::create_directories(scratch.at("out/a-directory.exe"));
    const std::vector<std::string> base = {"--app-dir", app, "--module", "app.dll", "-o", out};
    auto build = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"build"};
        arguments.insert(arguments.end(), base.begin(), base.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<row> rows = {
        {{}, usage_status, "no command given"},
        {{"make"}, usage_status, "unknown command 'make'"},
        {{"build"}, usage_status, "build needs --app-dir"},
        {{"build", "--app-dir", app, "--module", "app.dll"}, usage_status, "build needs --output"},
        {build({"--colour", "red"}), usage_status, "unknown option '--colour' for build"},
        {build({"--company"}), usage_status, "option --company needs a value"},
        {build({"--company", "a", "--company=b"}), usage_status, "option --company is given more than once"},
        {build({"extra"}), usage_status, "build takes no operand 'extra'"},
        {build({"--subsystem", "native"}), usage_status, "--subsystem is windows or console, not 'native'"},
        {build({"--version", "1.2.x"}), failure_status, "the version '1.2.x' is not one to four numbers"},
        {build({"--version=1.2.3.65536"}), failure_status, "the version '1.2.3.65536'"},
        {build({"--icon", scratch.at("none.ico")}), failure_status, "cannot open the icon"},
        {build({"--icon", scratch.at("icon.txt")}), failure_status, "is not an .ico file"},
        {build({"--company", "bad \xff"}), failure_status, "the --company text is not valid UTF-8: 'bad \\xFF'"},
        {build({"--copyright", "\xc0\x80"}), failure_status, "the --copyright text is not valid UTF-8"},
        {build({"--template", "{TEMP}\\{NOPE}"}), failure_status, "the launcher knows no key 'NOPE'"},
        {build({"--template", ""}), failure_status, "it is empty"},
        {build({"--template", std::string(4096, 'x')}), failure_status, "it is longer than 4095 code units"},
        {build({"--company", std::string(1024, 'c')}), failure_status,
         "the --company text has 1024 UTF-16 code units; the launcher keeps room for 1023"},
        // Counted in UTF-16 code units, not bytes: 700 + 323 + a surrogate pair.
        {build({"--product", std::string(700, 'p') + repeated("\xe4\xb8\xad", 323) + "\xf0\x9d\x84\x9e"}), failure_status,
         "the --product text has 1025 UTF-16 code units; the launcher keeps room for 1023"},
        {build({"--manifest-name", ""}), failure_status, "the --manifest-name text is empty"},
        {build({"--manifest-name", "a\nb"}), failure_status, "control character"},
        {{"build", "--app-dir", scratch.at("none"), "--module", "app.dll", "-o", out}, failure_status,
         "cannot use the app directory"},
        {{"build", "--app-dir", app, "--module", "gone.dll", "-o", out}, failure_status, "cannot use the module 'gone.dll'"},
        {{"build", "--app-dir", app, "--module", "plugins", "-o", out}, failure_status, "is not a regular file"},
        {{"build", "--app-dir", app, "--module", "a:b.dll", "-o", out}, failure_status, "':' is not allowed"},
        // Everything above this row is refused before the kit is needed; this one gets as far as the kit.
        {build({"--company=Z", "--product", "P", "--version", "1.2.3.4", "--copyright", "(c)", "--manifest-name", "Z.P",
                "--template", "{TEMP}\\z_{PID}_{TIME}", "--subsystem=console"}),
         failure_status,
         "the launcher kit is missing: no launcher-console.exe in '" + icon_only_kit.string() +
             "' (the tool looks in ZABRIK_ONEFILE_KIT"},
        {{"pack", "--app-dir", app, "-o", out}, usage_status, "pack needs --module"},
        {{"pack", "--app-dir", app, "--module", "app.dll", "-o"}, usage_status, "option --output needs a value"},
        {{"pack", "--app-dir", app, "--module", "app.dll", "--icon", "x", "-o", out}, usage_status,
         "unknown option '--icon' for pack"},
        {{"pack", "--app-dir", app, "--module", "../app.dll", "-o", out}, failure_status, "'..' component"},
        {{"pack", "--app-dir", app, "--module", "app.dll", "-o", scratch.at("out/a-directory.exe")}, failure_status,
         "is a directory"},
        {{"pack", "--app-dir", app, "--module", "app.dll", "-o", scratch.at("app/app.dll/p.bin")}, failure_status,
         "cannot write the output '" + scratch.at("app/app.dll/p.bin") + "': '" + scratch.at("app/app.dll") +
             "' is not a folder"},
        {{"pack", "--app-dir", marked_app, "--module", "app.dll", "-o", out}, failure_status,
         "cannot carry '.ZABRIK-onefile-Run': the name '.zabrik-onefile-run' at its top is the launcher's own"},
        {{"build", "--app-dir", marked_app, "--module", "app.dll", "-o", out}, failure_status,
         "the name '.zabrik-onefile-run' at its top is the launcher's own"},
        {{"list"}, usage_status, "list takes one FILE"},
        {{"list", "a", "b"}, usage_status, "list takes one FILE"},
        {{"list", scratch.at("none.exe")}, failure_status, "cannot open"},
    };
    for (const row& r : rows) {
        std::string shown = r.arguments.empty() ? "(none)" : r.arguments[0] + " ... " + r.arguments.back();
        tool_run run = run_tool(r.arguments);
        EXPECT_EQ(run.status, r.status) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(run.err.rfind("zabrik-onefile: ", 0), 0u) << shown << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << shown << ": got " << run.err << "want " << r.message;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": " << run.err;
        EXPECT_EQ(run.err.back(), '\n') << shown;
        EXPECT_EQ(read_file(out), "previous contents") << shown;
        EXPECT_FALSE(leaves_staging_in(out_directory)) << shown;
    }
}

// A module that is not there: the line names the DLLs below the app folder
// that export run_code, and says that --module is relative to --app-dir
// when it begins with the folder's own name; build and pack alike.
TEST(ToolCommand, AMissingModulePointsAtTheModulesThereAre) {
    scratch_directory scratch;
    scratch.write("myapp/bin/myapp.dll", module_image());
    scratch.write("myapp/Plugin.DLL", module_image());
    pe_fixture helper;
    helper.exports = {"helper"};
    scratch.write("myapp/helper.dll", make_pe_image(helper));
    scratch.write("myapp/data.dll", "not a program");
    scratch.write("myapp/readme.txt", module_image());
    scratch.write("empty/notes.txt", "");
    for (int i = 0; i < 4; ++i) scratch.write("many/m" + std::to_string(i) + ".dll", module_image());
    const std::string myapp = scratch.at("myapp");
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {myapp, "app.dll", "; did you mean 'Plugin.DLL' or 'bin/myapp.dll'?"},
        {myapp + "/", "myapp/bin/myapp.dll",
         "; --module is relative to --app-dir, so it does not begin with 'myapp'; did you mean 'Plugin.DLL' or "
         "'bin/myapp.dll'?"},
        {scratch.at("empty"), "app.dll", "; no DLL below it exports run_code"},
        {scratch.at("many"), "m.dll", "; did you mean 'm0.dll', 'm1.dll' or 'm2.dll' (or 1 more)?"},
    };
    for (const auto& [directory, module, hint] : rows) {
        for (const char* command : {"build", "pack"}) {
            tool_run run = run_tool({command, "--app-dir", directory, "--module", module, "-o", scratch.at("o.exe")});
            EXPECT_EQ(run.status, failure_status) << run.err;
            EXPECT_EQ(run.err, "zabrik-onefile: cannot use the module '" + module + "' in '" + directory +
                                   "': No such file or directory" + hint + "\n");
        }
    }
}

TEST(ToolCommand, BuildFillsInItsDefaultsFromTheOutput) {
    scratch_directory scratch;
    scratch.write("app/bin/core.dll", module_image());
    scratch.write("app/data.txt", module_image());
    tool_paths paths{scratch.at("kit")};
    fs::create_directories(scratch.at("kit"));
    fs::copy_file(icon_only_kit / "default.ico", scratch.at("kit/default.ico"));
    std::vector<std::string> notes;
    std::optional<onefile_build> build = read_build_command(
        {"build", "--app-dir", scratch.at("app"), "--module", "bin/core.dll", "-o", scratch.at("Quill Brook+v6.1.exe")},
        paths, &notes);
    ASSERT_TRUE(build);
    EXPECT_TRUE(notes.empty()) << notes[0];
    // The output's file name is the product's, so that OriginalFilename is that name; the company is the product.
    EXPECT_EQ(build->texts.company, u"Quill Brook+v6.1");
    EXPECT_EQ(build->texts.product, u"Quill Brook+v6.1");
    EXPECT_EQ(build->texts.copyright, u"");
    EXPECT_EQ(build->texts.version, (version_number{6, 1, 0, 0}));
    EXPECT_EQ(build->texts.language, 0x0804);
    EXPECT_EQ(build->manifest_name, "Quill_Brook_v6.1");
    EXPECT_EQ(build->directory_template, default_directory_template);
    EXPECT_FALSE(build->console_subsystem);
    ASSERT_EQ(build->icon_images.size(), 1u);
    EXPECT_EQ(build->icon_images[0].data, encode_icon_file(draw_default_icon()).substr(22));
    EXPECT_EQ(build->output, scratch.at("Quill Brook+v6.1.exe"));
    EXPECT_EQ(build->kit_directory, scratch.at("kit"));
    ASSERT_EQ(build->files.size(), 2u);
    EXPECT_EQ(build->files[0].name, u"bin\\core.dll");

    // Only a final .exe, in any letter case, leaves the product; an output without one is warned of.
    const std::vector<std::tuple<std::string, std::u16string, bool>> outputs = {
        {"out/My.Tool.EXE", u"My.Tool", false}, {"tool.exe", u"tool", false}, {"tool", u"tool", true},
        {"v1.2.bin", u"v1.2.bin", true}};
    for (const auto& [output, product, warned] : outputs) {
        notes.clear();
        build = read_build_command({"build", "--app-dir", scratch.at("app"), "--module", "data.txt", "-o", output},
                                   paths, &notes);
        ASSERT_TRUE(build) << output;
        EXPECT_EQ(build->texts.product, product) << output;
        EXPECT_EQ(build->texts.company, product) << output;
        std::vector<std::string> want;
        if (warned)
            want.push_back("warning: the output '" + output +
                           "' does not end in .exe: Explorer will not start it, nor will a command prompt by its name");
        EXPECT_EQ(notes, want) << output;
    }

    // Given values are taken as they are; a product of other letters still yields a usable manifest name.
    build = read_build_command({"build", "--app-dir", scratch.at("app"), "--module", "data.txt", "-o", "x.exe",
                                "--company", "C\xc3\xa4", "--product=\xe4\xb8\xad", "--version", "0.01.2.3",
                                "--copyright", "(c)", "--template", "{TEMP}\\q", "--subsystem", "console",
                                "--language", "0x0409"},
                               paths);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->texts.company, u"C\u00e4");
    EXPECT_EQ(build->texts.product, u"\u4e2d");
    EXPECT_EQ(build->manifest_name, "_");
    EXPECT_EQ(build->texts.version, (version_number{0, 1, 2, 3}));
    EXPECT_EQ(build->texts.copyright, u"(c)");
    EXPECT_EQ(build->texts.language, 0x0409);
    EXPECT_EQ(build->directory_template, u"{TEMP}\\q");
    EXPECT_TRUE(build->console_subsystem);

    // Settings that fill their room exactly are taken.
    build = read_build_command({"build", "--app-dir", scratch.at("app"), "--module", "data.txt", "-o", "x.exe", "--company",
                                std::string(1023, 'c'), "--product", std::string(1021, 'p') + "\xf0\x9d\x84\x9e"},
                               paths);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->texts.company.size(), 1023u);
    EXPECT_EQ(build->texts.product.size(), 1023u);

    EXPECT_FALSE(read_build_command({"build", "--help"}, paths));
}

TEST(ToolCommand, TheTopLevelVersionNamesTheReleaseWhileBuildsVersionTakesAValue) {
    tool_run version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // The whole output has to match, so an extra line fails the test. The numbers are left open,
    // and a new release needs no change here.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zabrik-onefile [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    tool_run help = run_tool({"--help"});
    EXPECT_NE(help.out.find("zabrik-onefile --version\n"), std::string::npos) << help.out;
    // The last option has no value after it. The usage error has to come before the app directory
    // is looked at, since this test creates none.
    tool_run build = run_tool({"build", "--app-dir", "app", "--module", "a.dll", "-o", "a.exe", "--version"});
    EXPECT_EQ(build.status, usage_status);
    EXPECT_EQ(build.err, "zabrik-onefile: option --version needs a value\n");
}

TEST(ToolCommand, VersionsAreUpToFourNumbersOf0To65535PaddedWithZeros) {
    const std::vector<std::pair<std::string, version_number>> good = {
        {"0.0.0.0", {0, 0, 0, 0}}, {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
        {"01.002.3.4", {1, 2, 3, 4}}, {"6.1.0.0", {6, 1, 0, 0}},
        {"1.2", {1, 2, 0, 0}}, {"1.2.3", {1, 2, 3, 0}}, {"7", {7, 0, 0, 0}}, {"65535.1", {65535, 1, 0, 0}}};
    for (const auto& [text, version] : good) EXPECT_EQ(parse_version(text), version) << text;
    // 65536 is one above the range, and the number of twenty nines does not fit 64 bits either, so
    // a parser that wraps around would let it through. Signs and leading spaces are listed because
    // the usual C number functions accept them.
    for (const char* bad : {"", "1.", "1.2.", "1.2.x", "1.2.3.4.5", "1.2.3.65536", "1..3.4", "a.b.c.d", "-1.2.3.4", "+1.2.3.4",
                            " 1.2.3.4", "1.2.3.4.", ".1.2.3", "99999999999999999999.1.1.1", "1.2.3.4 ", "1,2,3,4"})
        EXPECT_THROW(parse_version(bad), tool_error) << "'" << bad << "'";
}

TEST(ToolCommand, LanguagesAreIdentifiersOf0To0xFFFFInHexadecimalOrDecimal) {
    const std::vector<std::pair<std::string, std::uint16_t>> good = {
        {"0x0409", 0x0409}, {"0X40c", 0x040C}, {"0xFFFF", 0xFFFF}, {"0x0", 0}, {"1033", 1033}, {"0", 0}, {"65535", 65535}};
    for (const auto& [text, language] : good) EXPECT_EQ(parse_language_id(text), language) << text;
    for (const char* bad : {"", "0x", "0x10000", "65536", "0x04g9", "409h", "-1", "+1033", " 0x0409", "0x0409 ", "en-US",
                            "0b101", "99999999999999999999"})
        EXPECT_THROW(parse_language_id(bad), tool_error) << "'" << bad << "'";
}

TEST(ToolCommand, PackWritesThePayloadThatListShows) {
    scratch_directory scratch;
    const std::string module = module_image();
    scratch.write("app/bin/app.dll", module);
    scratch.write("app/data.txt", "data");
    // A folder without files would vanish from a list of files. It is carried as an entry of zero
    // bytes named .keep_dir.txt inside that folder.
    fs::create_directories(scratch.at("app/empty"));
    std::string payload = scratch.at("out/payload.bin");
    fs::create_directories(scratch.at("out"));
    tool_run packed = run_tool({"pack", "--app-dir=" + scratch.at("app"), "--module", "bin/app.dll", "-o", payload});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out + packed.err, "");
    EXPECT_EQ(read_file(payload), encode_payload({{u"bin\\app.dll", module},
                                                   {u"data.txt", "data"},
                                                   {u"empty\\.keep_dir.txt", ""}}));
    EXPECT_FALSE(leaves_staging_in(scratch.at("out")));
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process; a file created between the two calls would get the wrong permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(payload.c_str(), &status), 0);
    // The finished file must have the permissions of an ordinarily created one: with a umask of
    // 022 that is 0644. A staging file made with 0600 and merely renamed would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

    tool_run listed = run_tool({"list", payload});
    EXPECT_EQ(listed.status, 0) << listed.err;
    char module_line[64];
    std::snprintf(module_line, sizeof module_line, "%12zu bin\\app.dll\n", module.size());
    // Sizes are right-aligned in 12 columns, so the one-digit sizes 4 and 0 have 11 spaces before
    // them.
    EXPECT_EQ(listed.out, module_line + std::string("           4 data.txt\n           0 empty\\.keep_dir.txt\n"));
}

TEST(ToolCommand, ListJsonGivesEveryNameAsValidJson) {
    scratch_directory scratch;
    // A quote, a backslash, a character beyond ASCII and one beyond the BMP (a surrogate pair).
    std::string payload = scratch.write(
        "p.bin", encode_payload({{u"app.dll", "MZ"}, {u"say \"hi\".txt", "1"}, {u"dir\\\u00e4\U0001F600", "22"}}));
    tool_run listed = run_tool({"list", "--json", payload});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Sizes count the data and not the name. Characters beyond ASCII are written as UTF-16
    // escapes: U+1F600 minus 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D and lower ten
    // bits 0x200 give DE00.
    EXPECT_EQ(listed.out,
              "[\n"
              "  {\"size\": 2, \"name\": \"app.dll\"},\n"
              "  {\"size\": 1, \"name\": \"say \\\"hi\\\".txt\"},\n"
              "  {\"size\": 2, \"name\": \"dir\\\\\\u00E4\\uD83D\\uDE00\"}\n"
              "]\n");
    // With no entries the two brackets stand alone on their lines, which is still valid JSON.
    EXPECT_EQ(run_tool({"list", "--json", scratch.write("empty.bin", encode_payload({}))}).out, "[\n]\n");
    tool_run both = run_tool({"list", "--json", "--imports", payload});
    EXPECT_EQ(both.status, usage_status);
    EXPECT_EQ(both.err, "zabrik-onefile: list --imports has no --json form\n");
}

TEST(ToolCommand, LargePayloadsReportProgressToATerminalSmallOnesStayQuiet) {
    scratch_directory scratch;
    const std::string module = module_image();
    scratch.write("app/app.dll", module);
    // A sparse file: 17 MiB to pack, nothing to write to the disk.
    std::filesystem::resize_file(scratch.write("app/big.bin"), 17u << 20);
    const std::vector<std::string> pack = {"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                           scratch.at("p.bin")};
    // No terminal (a CI log), or --quiet: no progress lines, the same payload.
    for (bool quiet : {false, true}) {
        std::vector<std::string> arguments = pack;
        if (quiet) arguments.push_back("--quiet");
        // The last argument tells the run whether it has a terminal. The first round has none and
        // no --quiet, the second has both, so each round tests a different reason for silence.
        tool_run run = run_tool(arguments, icon_only_kit, quiet);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << (quiet ? "--quiet on a terminal" : "no terminal");
        EXPECT_TRUE(fs::exists(scratch.at("p.bin")));
        // Removed so that the existence check of the next round cannot be met by this round's
        // file.
        fs::remove(scratch.at("p.bin"));
    }
    tool_run run = run_tool(pack, icon_only_kit, true);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.err);
    std::vector<std::string> progress;
    for (std::string line; std::getline(lines, line);) progress.push_back(line);
    // Two lines at least show that progress is reported along the way, and the vector is then
    // known not to be empty when its last element is read below. The upper bound keeps a large
    // payload from flooding the terminal.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LE(progress.size(), 10u);
    for (const std::string& line : progress) EXPECT_EQ(line.rfind("zabrik-onefile: packed ", 0), 0u) << line;
    EXPECT_EQ(progress.back(), "zabrik-onefile: packed 100% of 17.0 MiB");
    // Header, app.dll (name, size, data), big.bin (name, size), end marker, fill to 8 bytes, length.
    std::uint64_t unpadded = 3 + (16 + 8 + module.size()) + (16 + 8 + (17u << 20)) + 2;
    // Rounds up to a multiple of 8 and adds the 8-byte length: 13 bytes would become 16 + 8 = 24.
    // The 16 in each entry above is a name of seven UTF-16 units plus its terminator.
    EXPECT_EQ(fs::file_size(scratch.at("p.bin")), (unpadded + 7) / 8 * 8 + 8);

    // The two files now add up to 1000 bytes less than the threshold. Headers, names, fill and
    // length take 3 + 24 + 24 + 2 + 7 + 8 = 68 bytes at most, so the payload as a whole stays
    // below it as well. The run still has a terminal, which leaves the size as the reason for
    // silence.
    std::filesystem::resize_file(scratch.at("app/big.bin"), progress_threshold - 1000 - module.size());
    run = run_tool(pack, icon_only_kit, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

}  // namespace

namespace {

// Every --name word of the text, --help aside.
std::set<std::string> option_words(const std::string& text) {
    std::set<std::string> words;
    static const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        if (it->str() != "--help") words.insert(it->str());
    return words;
}

std::set<std::string> table_options(unsigned command) {
    std::set<std::string> names;
    for (const command_option& option : command_options)
        if ((option.commands & command) != 0) names.insert(option.name);
    return names;
}

}  // namespace

// The option table is what the parser takes; each command's --help (which
// the man page and the bash completion read) names exactly its options, and
// the command list of docs/tool.md names every one.
TEST(ToolCommand, TheOptionTableTheHelpAndTheToolPageAgree) {
    const std::string page = read_file(std::string(ZABRIK_SOURCE_DIR) + "/docs/tool.md");
    const std::string commands = page.substr(page.find("## Commands"), page.find("\n## ", page.find("## Commands") + 1) -
                                                                         page.find("## Commands"));
    const std::set<std::string> documented = option_words(commands);
    for (const auto& [name, command] :
         {std::pair<std::string, unsigned>{"build", build_command}, {"pack", pack_command}, {"list", list_command}}) {
        SCOPED_TRACE(name);
        tool_run help = run_tool({name, "--help"});
        ASSERT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(option_words(help.out), table_options(command)) << help.out;
        for (const std::string& option : table_options(command))
            EXPECT_EQ(documented.count(option), 1u) << option << " is missing from docs/tool.md's commands";
        // Each is taken by the parser: a value-less use of a value option says so, a flag is accepted as one.
        for (const command_option& option : command_options) {
            if ((option.commands & command) == 0) continue;
            tool_run used = run_tool({name, option.name});
            EXPECT_EQ(used.err.find("unknown option"), std::string::npos) << option.name << ": " << used.err;
        }
    }
    EXPECT_NE(run_tool({"pack", "--cache"}).err.find("unknown option '--cache' for pack"), std::string::npos);
}

// The README's section on making an executable names exactly build's
// options (and list's, which it shows too).
TEST(ToolCommand, TheReadmeNamesEveryBuildOption) {
    const std::string readme = read_file(std::string(ZABRIK_SOURCE_DIR) + "/README.md");
    std::size_t start = readme.find("## Make one executable");
    ASSERT_NE(start, std::string::npos) << "README.md has no section 'Make one executable'";
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    tool_run help = run_tool({"build", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> named = option_words(section);
    for (const std::string& option : table_options(list_command)) named.erase(option);
    EXPECT_EQ(named, option_words(help.out)) << section;
}
