// The checks zabrik-onefile makes before it writes anything: the module, the
// DLLs its imports reach, the output's place, --exclude, the template, long
// paths, letter case as Windows folds it, and an interrupted command.
#include "tools/checks/import_check.h"
#include "tools/payload/name_patterns.h"
#include "tools/checks/pe_dependencies.h"
#include "tools/checks/template_check.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/cli/tool_commands.h"
#include "tools/system/windows_case.h"
#include "tools/checks/windows_dlls.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// getline drops the line ends, and a final newline adds no empty line: "x\n" gives one line and ""
// gives none. The tests use the count to hold the tool to one line per error.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Searches the whole tree below the directory, so a staging folder next to a nested output is
// found too. The directory has to exist, since this form of the iterator throws when it can't be
// opened.
bool has_staging(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory))
        if (entry.path().filename().string().starts_with(".zabrik-onefile-")) return true;
    return false;
}

// A failed list comes back as text with its error, so that a comparison with an expected listing
// shows why it failed and not just an empty string.
std::string listing(const std::string& payload) {
    tool_run listed = run_tool({"list", payload});
    return listed.status == 0 ? listed.out : "list failed: " + listed.err;
}

// Each row is packed over an output that already exists. A refused module has to give one line of
// error that names the module, the failure status, the old output untouched and no staging folder.
// An empty message marks a module that has to pass without any output on the error stream.
TEST(ToolBuildChecks, TheModuleMustBeAnX64DllThatExportsRunCode) {
    pe_fixture no_entry;
    no_entry.exports = {"start"};
    pe_fixture mangled;
    mangled.exports = {"_Z8run_codeiPPw"};
    pe_fixture program;
    program.dll = false;
    pe_fixture x86;
    x86.machine = machine_i386;
    // Switched together with the machine type so that the image is 32-bit in its header format as
    // well. The ARM64 fixture changes the machine alone.
    x86.pe32_plus = false;
    pe_fixture arm;
    arm.machine = machine_arm64;
    pe_fixture no_exports;
    no_exports.exports = {};
    pe_fixture long_names;
    // The 300-character name stands before run_code, so the search has to get past it to find the
    // entry.
    long_names.exports = {std::string(300, 'x'), "run_code"};
    pe_fixture msvc_mangled;
    msvc_mangled.exports = {"?run_code@@YAHHPEAPEA_W@Z"};
    pe_fixture other_name;
    // These names contain run_code or begin with it. Finding the entry by a substring would accept
    // the DLL, so the comparison has to cover the whole name.
    other_name.exports = {"not_run_code", "run_code2", "_Z18xrun_codev"};
    struct row {
        const char* what;
        std::string bytes;
        std::string message;  // empty: accepted
    };
    std::string good = make_pe_image(pe_fixture{});
    // The fragments differ in how much they pin. The row "other names" ends in a newline right
    // after the general message, which proves that no hint follows. The cut image keeps its first
    // 0x210 = 528 bytes: enough for the headers to be read, so the complaint is about the export
    // directory and not about a missing signature.
    const std::vector<row> rows = {
        {"a DLL with run_code", good, ""},
        {"a DLL with a long export name first", make_pe_image(long_names), ""},
        {"a DLL with other exports", make_pe_image(no_entry), "does not export run_code, the entry the launcher calls"},
        {"a DLL without exports", make_pe_image(no_exports), "does not export run_code"},
        {"a C++ name", make_pe_image(mangled), "only '_Z8run_codeiPPw' (a C++ name: declare run_code extern \"C\")"},
        {"an MSVC C++ name", make_pe_image(msvc_mangled),
         "only '?run_code@@YAHHPEAPEA_W@Z' (a C++ name: declare run_code extern \"C\")"},
        // Names that hold run_code but are not it get no extern "C" hint.
        {"other names", make_pe_image(other_name), "does not export run_code, the entry the launcher calls\n"},
        {"an EXE", make_pe_image(program), "is a program (EXE), not a DLL"},
        {"a 32-bit DLL", make_pe_image(x86), "is a 32-bit x86 image, where the launcher loads only x86-64"},
        {"an ARM64 DLL", make_pe_image(arm), "is an ARM64 image"},
        {"a text file", "notes, not a program\n", "is not a Windows DLL (not a usable PE image: no MZ signature)"},
        {"an empty file", "", "is not a Windows DLL"},
        {"a cut image", good.substr(0, 0x210), "is not a Windows DLL (not a usable PE image: the export directory lies"},
    };
    for (const row& r : rows) {
        scratch_directory scratch;
        scratch.write("app/m.dll", r.bytes);
        std::string out = scratch.write("out/p.bin", "previous contents");
        tool_run run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "m.dll", "-o", out});
        if (r.message.empty()) {
            EXPECT_EQ(run.status, 0) << r.what << ": " << run.err;
            EXPECT_EQ(run.err, "") << r.what;
            // The checks below describe a refusal. An accepted pack is meant to write to the
            // output that they expect to find unchanged.
            continue;
        }
        EXPECT_EQ(run.status, failure_status) << r.what << ": " << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << r.what << ": " << run.err;
        // rfind with position 0 can match just at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(run.err.rfind("zabrik-onefile: the module 'm.dll' ", 0), 0u) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.what << ": got " << run.err << "want " << r.message;
        EXPECT_EQ(read_file(out), "previous contents") << r.what;
        EXPECT_FALSE(has_staging(scratch.path())) << r.what;
    }
    // build refuses the same way, before it needs the kit.
    scratch_directory scratch;
    // Reuses the EXE fixture from above. Comparing the whole text shows that build adds nothing to
    // the message that pack gives.
    scratch.write("app/m.dll", make_pe_image(program));
    tool_run run = run_tool({"build", "--app-dir", scratch.at("app"), "--module", "m.dll", "-o", scratch.at("o.exe")});
    EXPECT_EQ(run.status, failure_status);
    EXPECT_EQ(run.err, "zabrik-onefile: the module 'm.dll' is a program (EXE), not a DLL\n");
}

// The launcher loads the module by its full path, and LoadLibraryExW puts
// ".dll" after a file name without an extension: such a module never loads.
// Any extension, in any letter case, loads as it is.
TEST(ToolBuildChecks, AModuleWithoutAnExtensionIsRefusedAndAnyOtherExtensionLoads) {
    const struct {
        std::string module;
        std::string message;  // empty: accepted
    } rows[] = {
        {"app", "zabrik-onefile: the module 'app' has no extension, and Windows' loader would look for 'app.dll' in its "
                "place: name the file with its extension\n"},
        {"bin/app", "zabrik-onefile: the module 'bin\\app' has no extension, and Windows' loader would look for "
                    "'app.dll' in its place: name the file with its extension\n"},
        {"v1.0/app", "zabrik-onefile: the module 'v1.0\\app' has no extension"},
        {"app.DLL", ""},
        {"app.pyd", ""},
        {"app.Dll.bak", ""},
        {"bin/.app", ""},
    };
    for (const auto& r : rows) {
        scratch_directory scratch;
        scratch.write("app/" + r.module, make_pe_image(pe_fixture{}));
        std::string out = scratch.write("out/p.bin", "previous contents");
        tool_run run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", r.module, "-o", out});
        if (r.message.empty()) {
            EXPECT_EQ(run.status, 0) << r.module << ": " << run.err;
            continue;
        }
        EXPECT_EQ(run.status, failure_status) << r.module;
        EXPECT_EQ(run.err.rfind(r.message, 0), 0u) << r.module << ": got " << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << r.module << ": " << run.err;
        EXPECT_EQ(read_file(out), "previous contents") << r.module;
    }
}

TEST(ToolBuildChecks, DamagedImagesEndInAnErrorOrAResultNeverInAStrayRead) {
    pe_fixture fixture;
    fixture.imports = {"KERNEL32.dll", "greeting.dll"};
    fixture.delay_imports = {"USER32.dll"};
    const std::string image = make_pe_image(fixture);
    std::istringstream intact(image);
    pe_dependencies read = read_pe_dependencies(intact, 0, image.size());
    ASSERT_EQ(read.imports.size(), 3u);
    EXPECT_EQ(read.imports[2].name, "USER32.dll");
    EXPECT_TRUE(read.imports[2].delay_loaded);
    // Every header and table byte set to a few telling values, one at a time: each
    // read ends in a result or in tool_error (any other exception fails the test),
    // and the sanitizers see every byte it reads.
    std::size_t changed = 0;
    for (std::size_t at = 0; at < 0x300 && at < image.size(); ++at)
        for (int value : {0x00, 0x01, 0x7F, 0xFF}) {
            std::string damaged = image;
            if (static_cast<unsigned char>(damaged[at]) == value) continue;
            damaged[at] = static_cast<char>(value);
            std::istringstream in(damaged);
            try {
                read_pe_dependencies(in, 0, damaged.size());
            } catch (const tool_error&) {
                ++changed;
            }
        }
    EXPECT_GT(changed, 0u);
}

TEST(ToolBuildChecks, ImportsAreFollowedThroughThePayloadAndMissingOnesWarned) {
    pe_fixture x86_dll;
    x86_dll.machine = machine_i386;
    x86_dll.pe32_plus = false;
    pe_fixture program;
    program.dll = false;
    struct file {
        std::string path;
        std::string bytes;
    };
    struct row {
        const char* what;
        std::string module;
        std::vector<file> files;
        std::vector<std::string> warnings;
    };
    const std::vector<row> rows = {
        {"system DLLs, API sets and the payload's DLLs",
         "app.dll",
         {{"app.dll", module_image({"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "ucrtbase.dll",
                                    "greeting.dll", "ext-ms-win-ntuser-window-l1-1-0.dll", "WINSPOOL.DRV"})},
          {"greeting.dll", module_image({"msvcrt.dll"})}},
         {}},
        {"a compiler runtime that is not there",
         "app.dll",
         {{"app.dll", module_image({"KERNEL32.dll", "libstdc++-6.dll", "VCRUNTIME140.dll"})}},
         {"'app.dll' imports 'libstdc++-6.dll', which is neither in the payload beside it nor part of Windows: on a "
          "machine without it, the executable will not start",
          "'app.dll' imports 'VCRUNTIME140.dll', which is neither in the payload beside it nor part of Windows: on a "
          "machine without it, the executable will not start"}},
        {"what a payload DLL imports in turn",
         "app.dll",
         {{"app.dll", module_image({"greeting.dll"})},
          {"greeting.dll", module_image({"libgcc_s_seh-1.dll", "app.dll"})},
          {"unreached.dll", module_image({"nowhere.dll"})}},
         {"'greeting.dll' imports 'libgcc_s_seh-1.dll', which is neither in the payload beside it nor part of "
          "Windows: on a machine without it, the executable will not start"}},
        {"delay-loaded DLLs, found and missing",
         "app.dll",
         {{"app.dll", module_image({}, {"USER32.dll", "plugin_host.dll", "late.dll"})},
          {"late.dll", module_image({"libwinpthread-1.dll"})}},
         {"'app.dll' delay-loads 'plugin_host.dll', which is neither in the payload beside it nor "
          "part of Windows: on a machine without it, the application fails when it first calls into it",
          "'late.dll' imports 'libwinpthread-1.dll', which is neither in the payload beside it nor part of "
          "Windows: on a machine without it, the executable will not start"}},
        {"letter case ignored, beyond ASCII too, and a name without extension",
         "app.dll",
         {{"app.dll", module_image({"GREETING.DLL", "\xc3\x84rger.dll", "helper"})},
          {"greeting.dll", module_image()},
          {"\xc3\xa4rger.dll", module_image()},
          {"helper.dll", module_image()}},
         {}},
        {"a module in a folder finds what lies beside it, not what lies elsewhere",
         "bin/app.dll",
         {{"bin/app.dll", module_image({"near.dll", "far.dll"})},
          {"bin/near.dll", module_image()},
          {"lib/far.dll", module_image()}},
         {"'bin\\app.dll' imports 'far.dll', which is neither in the payload beside it nor part of Windows (the "
          "payload has 'lib\\far.dll', where the loader does not look): on a machine without it, the executable will "
          "not start"}},
        {"payload DLLs the loader cannot use",
         "app.dll",
         {{"app.dll", module_image({"old.dll", "tool.dll", "text.dll"})},
          {"old.dll", make_pe_image(x86_dll)},
          {"tool.dll", make_pe_image(program)},
          {"text.dll", "not a DLL"}},
         {"'app.dll' imports 'old.dll', but the payload's 'old.dll' is a 32-bit x86 image, where the launcher loads "
          "only x86-64 (PE32+) DLLs",
          "'app.dll' imports 'tool.dll', but the payload's 'tool.dll' is a program (EXE), not a DLL",
          "'app.dll' imports 'text.dll', but the payload's 'text.dll' is not a usable PE image: no MZ signature"}},
    };
    for (const row& r : rows) {
        scratch_directory app;
        for (const file& f : r.files) app.write(f.path, f.bytes);
        std::vector<payload_file> files = collect_payload_files(app.path(), r.module);
        EXPECT_EQ(find_missing_imports(files), r.warnings) << r.what;
    }

    // On the command line: one warning line each, and the payload is still written.
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image({"libstdc++-6.dll"}, {"late.dll"}));
    tool_run run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", scratch.at("p.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.err),
              (std::vector<std::string>{
                  "zabrik-onefile: warning: 'app.dll' imports 'libstdc++-6.dll', which is neither in the payload "
                  "beside it nor part of Windows: on a machine without it, the executable will not start",
                  "zabrik-onefile: warning: 'app.dll' delay-loads 'late.dll', which is neither in the payload beside "
                  "it nor part of Windows: on a machine without it, the application fails when it first calls into it"}));
    EXPECT_TRUE(fs::exists(scratch.at("p.bin")));
}

TEST(ToolBuildChecks, TheWindowsTableHoldsSystemDllsAndNoRedistributableRuntime) {
    // DLLs that ship with Windows and that a hand-made table once missed.
    const std::vector<std::string> shipped = {"SHFOLDER.dll", "ODBCCP32.dll", "XAudio2_8.dll", "bthprops.cpl",
                                              "shdocvw.dll",  "hhctrl.ocx",   "websocket.dll", "wsdapi.dll",
                                              "schannel.dll", "d3d8.dll",     "xaudio2_9.dll"};
    // Runtimes that an application has to carry: compiler, Visual C++, DirectX SDK.
    const std::vector<std::string> runtimes = {"msvcr90.dll",  "msvcr120_app.dll", "msvcp120_app.dll",
                                               "vcruntime140_app.dll", "ucrtbased.dll", "d3dx9_43.dll",
                                               "d3dcompiler_43.dll", "xinput1_3.dll", "x3daudio1_7.dll",
                                               "zlib1.dll"};
    for (const std::string& name : shipped) EXPECT_TRUE(is_windows_dll(name)) << name;
    for (const std::string& name : runtimes) EXPECT_FALSE(is_windows_dll(name)) << name;
    // Through the whole check: the shipped ones give no warning, each runtime one.
    scratch_directory app;
    std::vector<std::string> imports = shipped;
    imports.insert(imports.end(), runtimes.begin(), runtimes.end());
    app.write("app.dll", module_image(imports));
    std::vector<std::string> want;
    for (const std::string& name : runtimes)
        want.push_back("'app.dll' imports '" + name +
                       "', which is neither in the payload beside it nor part of Windows: on a machine without it, the "
                       "executable will not start");
    EXPECT_EQ(find_missing_imports(collect_payload_files(app.path(), "app.dll")), want);

    for (const char* provided : {"kernel32.dll", "KERNEL32.DLL", "user32.dll", "gdi32.dll", "advapi32.dll",
                                 "shell32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll",
                                 "ws2_32.dll", "winmm.dll", "version.dll", "shlwapi.dll", "crypt32.dll", "bcrypt.dll",
                                 "ntdll.dll", "msvcrt.dll", "ucrtbase.dll", "api-ms-win-core-synch-l1-2-0.dll",
                                 "API-MS-WIN-CRT-STDIO-L1-1-0.DLL", "ext-ms-win-gdi-dc-l1-2-0.dll", "kernel32"})
        EXPECT_TRUE(is_windows_dll(provided)) << provided;
    for (const char* carried : {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll", "msvcp140_1.dll",
                                "concrt140.dll", "msvcr100.dll", "msvcr120.dll", "libgcc_s_seh-1.dll",
                                "libstdc++-6.dll", "libwinpthread-1.dll", "python311.dll", "qt5core.dll",
                                "libcrypto-3.dll", "kernel33.dll", "api-ms.dll.x", ""})
        EXPECT_FALSE(is_windows_dll(carried)) << carried;
}

TEST(ToolBuildChecks, ListImportsShowsEachDllAndWhereItsImportsComeFrom) {
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image({"KERNEL32.dll", "greeting.dll", "libstdc++-6.dll"}, {"USER32.dll"}));
    scratch.write("app/greeting.dll", module_image({"msvcrt.dll"}));
    // The two text files differ in their first bytes. notes.txt begins with MZ and is therefore
    // listed with the reason why it can't be read, while readme.txt doesn't and is left out of the
    // listing.
    scratch.write("app/notes.txt", "MZ is not enough");
    scratch.write("app/readme.txt", "text");
    std::string payload = scratch.at("p.bin");
    // The missing libstdc++-6.dll leads to a warning and not to a failure, so the pack still ends
    // with status 0 and there is a payload to list.
    ASSERT_EQ(run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", payload}).status, 0);
    const std::string want =
        "app.dll  (the module)\n"
        "    KERNEL32.dll                     Windows\n"
        "    greeting.dll                     payload\n"
        "    libstdc++-6.dll                  MISSING: neither in the payload nor part of Windows\n"
        "    USER32.dll                       Windows, delay-load\n"
        "greeting.dll\n"
        "    msvcrt.dll                       Windows\n"
        "notes.txt\n"
        "    (not a usable PE image: the DOS header lies outside the image)\n";
    tool_run run = run_tool({"list", "--imports", payload});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, want);
    // The option is accepted after the payload path as well as before it, with the same output.
    run = run_tool({"list", payload, "--imports"});
    EXPECT_EQ(run.out, want);
    // Giving a value to an option that takes none is a mistake in the command line, so the status
    // is the one for usage and not the one for a failed run.
    run = run_tool({"list", "--imports=yes", payload});
    EXPECT_EQ(run.status, usage_status);
    EXPECT_EQ(run.err, "zabrik-onefile: option --imports takes no value\n");

    // A long name widens the column for all; a payload DLL the loader cannot use is no "payload".
    pe_fixture x86_dll;
    x86_dll.machine = machine_i386;
    x86_dll.pe32_plus = false;
    // This name has 41 characters, more than the names in the first listing. It sets the width of
    // the name column for the whole output.
    const std::string long_name = "a-dll-with-a-name-of-forty-characters.dll";
    scratch_directory other;
    other.write("app/app.dll", module_image({long_name, "old.dll", "text.dll", "KERNEL32.dll"}));
    other.write("app/" + long_name, module_image());
    other.write("app/old.dll", make_pe_image(x86_dll));
    other.write("app/text.dll", "not a DLL");
    ASSERT_EQ(run_tool({"pack", "--app-dir", other.at("app"), "--module", "app.dll", "-o", other.at("p.bin")}).status, 0);
    run = run_tool({"list", "--imports", other.at("p.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    // One blank more than the longest name, so that at least one blank separates it from its
    // origin.
    const std::string column(long_name.size() + 1, ' ');
    // Pads a name to the common width by cutting the blanks that the name itself takes. The column
    // is 42 wide, so KERNEL32.dll with its 12 characters gets 30 blanks and the long name gets
    // one. No name passed in may be longer than the column.
    auto padded = [&](const std::string& name) { return "    " + name + column.substr(name.size()); };
    // The long DLL and old.dll get a heading with nothing below it, as they import nothing.
    // text.dll has no heading because its content doesn't begin with MZ, yet the module's import
    // of it is still marked as unusable.
    EXPECT_EQ(run.out, "app.dll  (the module)\n" + padded(long_name) + "payload\n" + padded("old.dll") +
                           "UNUSABLE: the payload's 'old.dll' is a 32-bit x86 image, where the launcher loads only "
                           "x86-64 (PE32+) DLLs\n" +
                           padded("text.dll") +
                           "UNUSABLE: the payload's 'text.dll' is not a usable PE image: no MZ signature\n" +
                           padded("KERNEL32.dll") + "Windows\n" + long_name + "\nold.dll\n");
}

TEST(ToolBuildChecks, LetterCaseFoldsAsWindowsFoldsEachCodeUnit) {
    // The mapping takes one code unit to one code unit. ß stays as it is because its capital form
    // "SS" needs two units, both small sigmas go to the same capital, and the title-case letter
    // U+01C5 goes to U+01C4. The surrogate halves D801 and DC28 map to themselves.
    const std::vector<std::pair<char16_t, char16_t>> rows = {
        {u'a', u'A'},       {u'z', u'Z'},       {u'A', u'A'},           {u'1', u'1'},
        {u'\u00e4', u'\u00c4'}, {u'\u00ff', u'\u0178'}, {u'\u00df', u'\u00df'}, {u'\u0101', u'\u0100'},
        {u'\u0100', u'\u0100'}, {u'\u03c3', u'\u03a3'}, {u'\u03c2', u'\u03a3'}, {u'\u0436', u'\u0416'},
        {u'\u01c6', u'\u01c4'}, {u'\u01c5', u'\u01c4'}, {u'\u1f00', u'\u1f08'}, {u'\uff41', u'\uff21'},
        {u'\u24d0', u'\u24b6'}, {char16_t{0xD801}, char16_t{0xD801}}, {char16_t{0xDC28}, char16_t{0xDC28}}, {u'\uffff', u'\uffff'},
    };
    // The casts make a failing comparison print numbers, and the streamed hexadecimal value says
    // which row it was.
    for (const auto& [unit, upper] : rows)
        EXPECT_EQ(static_cast<int>(windows_upper(unit)), static_cast<int>(upper)) << std::hex << static_cast<int>(unit);
    EXPECT_TRUE(same_windows_name(u"\u00c4rger.TXT", u"\u00e4rger.txt"));
    EXPECT_FALSE(same_windows_name(u"stra\u00dfe", u"STRASSE"));
    // U+10428 is the pair D801 DC28 and U+10400 is D801 DC00. The second units differ and neither
    // is folded, so the names count as different although the letters are a case pair.
    EXPECT_FALSE(same_windows_name(u"\U00010428", u"\U00010400")) << "Deseret letters are surrogate pairs";

    struct row {
        std::vector<std::string> names;
        bool refused;
    };
    // Some literals are split, as in "\x96" "ar", because a hex escape takes in all the hex digits
    // that follow it: without the gap the 'a' would become part of the escape. The Ж row mixes
    // case in both halves, so it collides only if Cyrillic and ASCII letters are folded together.
    const std::vector<row> collisions = {
        {{"\xc3\x84.txt", "\xc3\xa4.txt"}, true},                    // Ä, ä
        {{"\xcf\x83", "\xcf\x82"}, true},                            // σ, ς
        {{"\xd0\x96" "ar", "\xd0\xb6" "AR"}, true},                    // Ж, ж
        {{"stra\xc3\x9f" "e", "STRASSE"}, false},                    // ß has no one-unit capital
        {{"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"}, false},           // 𐐨, 𐐀
    };
    for (const row& r : collisions) {
        scratch_directory app;
        app.write("app.dll");
        // The files go into a subfolder, which shows that the comparison of names isn't limited to
        // the top of the app directory.
        for (const std::string& name : r.names) app.write("sub/" + name, "x");
        std::string message = message_of([&] { collect_payload_files(app.path(), "app.dll"); });
        if (r.refused) EXPECT_NE(message.find("differ only in letter case"), std::string::npos) << r.names[0] << ": " << message;
        else EXPECT_EQ(message, "(no error)") << r.names[0];
    }
}

TEST(ToolBuildChecks, ExcludePatternsMatchPayloadNames) {
    struct row {
        const char* pattern;
        std::u16string name;
        bool folder;
        bool matches;
    };
    const std::vector<row> rows = {
        {".git", u".git", true, true},
        {".git", u"sub\\.git", true, false},
        {"**/.git", u"sub\\.git", true, true},
        {"**/.git", u".git", true, true},
        {"*.pyc", u"a.pyc", false, true},
        {"*.pyc", u"lib\\a.pyc", false, false},
        {"**/*.pyc", u"lib\\x\\a.PYC", false, true},
        {"lib/*.dll", u"lib\\a.dll", false, true},
        {"lib\\*.dll", u"lib\\a.dll", false, true},
        {"lib/*.dll", u"lib\\x\\a.dll", false, false},
        {"lib/**", u"lib\\x\\a.dll", false, true},
        {"lib/**/a.dll", u"lib\\a.dll", false, true},
        {"lib/**/a.dll", u"lib\\x\\y\\a.dll", false, true},
        {"lib/**/a.dll", u"libx\\a.dll", false, false},
        {"a?c", u"abc", false, true},
        {"a?c", u"a\\c", false, false},
        {"build/", u"build", true, true},
        {"build/", u"build", false, false},
        {"/top.txt", u"top.txt", false, true},
        {"\xc3\x84*", u"\u00e4rger.txt", false, true},
        {"*", u"a\\b", false, false},
        {"**", u"a\\b", false, true},
        {"a*b*c*d*e*f*g", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(name_pattern(r.pattern).matches(r.name, r.folder), r.matches) << r.pattern << " on "
                                                                                 << utf16_to_utf8(r.name);
    // A bad pattern is refused when the object is made, before any name is compared. "/" is
    // refused because it leaves no component to match.
    EXPECT_NE(message_of([] { name_pattern("/"); }).find("names nothing"), std::string::npos);
    EXPECT_NE(message_of([] { name_pattern("\xff"); }).find("not valid UTF-8"), std::string::npos);
}

TEST(ToolBuildChecks, ExcludeLeavesOutFilesAndFoldersWithTheirContent) {
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image());
    scratch.write("app/.git/config", "c");
    scratch.write("app/.git/objects/ab/cd", "o");
    scratch.write("app/lib/a.py", "a");
    scratch.write("app/lib/__pycache__/a.pyc", "p");
    scratch.write("app/b.pyc", "b");
    scratch.write("app/logs/run.log", "l");
    // Collecting this name would normally end in an error. The pattern "con" drops it first, which
    // shows that exclusion comes before the check of names and that it ignores letter case.
    scratch.write("app/CON", "a name Windows cannot hold, left out");
    std::string payload = scratch.at("p.bin");
    // Uses both spellings of the option, with the pattern as the next argument and after an equals
    // sign. Repeated options add up: a later pattern doesn't replace an earlier one.
    tool_run run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", payload, "--exclude",
                             ".git", "--exclude=**/*.PYC", "--exclude", "**/*.log", "--exclude", "con",
                             "--exclude", "app.dll"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "zabrik-onefile: warning: --exclude 'app.dll' matches the module 'app.dll', which is carried "
                       "all the same\n");
    std::string size = std::to_string(module_image().size());
    // Sizes are right-aligned in 12 columns. The module's size comes from the fixture, so the
    // padding is computed: a size of four digits gets 8 blanks. The subtraction holds for sizes of
    // up to 12 digits.
    EXPECT_EQ(listing(payload), std::string(12 - size.size(), ' ') + size +
                                    " app.dll\n"
                                    "           1 lib\\a.py\n"
                                    "           0 lib\\__pycache__\\.keep_dir.txt\n"
                                    "           0 logs\\.keep_dir.txt\n");
    run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", payload, "--exclude", "/"});
    EXPECT_EQ(run.status, failure_status);
    EXPECT_EQ(run.err, "zabrik-onefile: the --exclude pattern '/' names nothing\n");
}

// The tool has to recognise the output as an app file by the file it reaches and not by its
// spelling. The refusals go through a linked directory, a ".." step and links to files elsewhere.
// The later runs then put the output inside the app directory on purpose, where it must be neither
// refused nor packed into itself.
TEST(ToolBuildChecks, TheOutputMayNotReplaceAnAppFileAndIsLeftOutOfThePayload) {
    scratch_directory scratch;
    std::string module = module_image();
    scratch.write("app/app.dll", module);
    scratch.write("app/data.txt", "user data");
    scratch.make_directory("app/dist");
    fs::create_directory_symlink(scratch.at("app"), scratch.at("link"));
    // Files of the app directory that are links to files elsewhere: replacing those would change the app.
    std::string shared_module = scratch.write("shared/app.dll", module);
    scratch.write("shared/settings.ini", "ini");
    scratch.write("linked/other.txt", "o");
    // Here the module itself is a link. Writing to its target lies outside the app directory by
    // path but would still overwrite the DLL that is being packed.
    fs::create_symlink(shared_module, scratch.at("linked/app.dll"));
    fs::create_symlink(scratch.at("shared/settings.ini"), scratch.at("app/settings.ini"));
    struct refusal {
        std::string output;
        std::string message;
    };
    // The module is named ahead of other files because its message differs. For other app files
    // the refusal rests on the content: a file that the tool didn't write may not be replaced.
    const std::vector<refusal> refusals = {
        {scratch.at("app/app.dll"), "is the module 'app.dll': choose another output path"},
        {scratch.at("link/app.dll"), "is the module 'app.dll'"},
        {scratch.at("app/dist/../app.dll"), "is the module 'app.dll'"},
        {scratch.at("app/data.txt"), "is the app directory's file 'data.txt', which zabrik-onefile did not write"},
        {scratch.at("shared/settings.ini"), "is the app directory's file 'settings.ini', which zabrik-onefile did not"},
    };
    for (const std::string& command : {"pack", "build"})
        for (const refusal& r : refusals) {
            tool_run run = run_tool({command, "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", r.output});
            EXPECT_EQ(run.status, failure_status) << command << " -o " << r.output;
            EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(r.message), std::string::npos) << command << " -o " << r.output << ": " << run.err;
        }
    tool_run run = run_tool({"pack", "--app-dir", scratch.at("linked"), "--module", "app.dll", "-o", shared_module});
    EXPECT_EQ(run.status, failure_status);
    EXPECT_NE(run.err.find("is the module 'app.dll'"), std::string::npos) << run.err;
    // Read back after all the refusals, for both commands: none of the four files may have been
    // truncated or replaced along the way.
    EXPECT_EQ(read_file(scratch.at("app/app.dll")), module);
    EXPECT_EQ(read_file(shared_module), module);
    EXPECT_EQ(read_file(scratch.at("app/data.txt")), "user data");
    EXPECT_EQ(read_file(scratch.at("shared/settings.ini")), "ini");

    // Into the app directory, twice: the earlier output, and a staging folder left by a killed run, stay out.
    std::string output = scratch.at("app/dist/app.bin");
    const std::string note = "zabrik-onefile: the output '" + output +
                             "' lies inside the app directory as 'dist\\app.bin': it is left out of the payload, as "
                             "is the tool's staging folder beside it\n";
    tool_run first = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", output});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, note);
    // Kept for comparison with the second run. Equal bytes mean that neither the earlier output
    // nor the planted staging folder was collected, and also that packing the same input twice
    // gives the same payload.
    std::string first_payload = read_file(output);
    // Has the name pattern of a real staging folder but no running process behind it. The file in
    // it would become an entry if the tool skipped just the folder of its own run.
    scratch.write("app/dist/.zabrik-onefile-Ab12Cd/payload.bin", "half written");
    tool_run second = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", output});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, note);
    EXPECT_EQ(read_file(output), first_payload);
    EXPECT_EQ(listing(output).find("app.bin"), std::string::npos) << listing(output);
    EXPECT_EQ(listing(output).find(".zabrik-onefile-"), std::string::npos) << listing(output);

    // An earlier output outside, linked from inside, stays out too, and the link is named.
    std::string outside = scratch.at("p.bin");
    ASSERT_EQ(run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", outside}).status, 0);
    // The link makes the earlier output an app file by the same reasoning as data.txt above. The
    // difference is that the tool wrote this one, so it may be replaced and the command succeeds
    // with a note.
    fs::create_symlink(outside, scratch.at("app/latest.bin"));
    run = run_tool({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", outside});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "zabrik-onefile: 'latest.bin' in the app directory is the output '" + outside +
                           "': it is left out of the payload\n");
    EXPECT_EQ(listing(outside).find("latest.bin"), std::string::npos) << listing(outside);
}

// Covers the syntax of a template: its keys, braces and length. Keys match in any letter case, and
// a '}' outside a key is an ordinary character. Whether the result is a usable folder isn't judged
// here, and the text of a template without keys passes as well.
TEST(ToolBuildChecks, DirectoryTemplatesTheLauncherCannotExpandAreRefused) {
    for (const char16_t* good : {u"{TEMP}\\onefile_{PID}_{TIME}", u"{temp}\\x", u"C:\\fixed", u"{Cache_Dir}\\{COMPANY}\\"
                                 u"{PRODUCT}_{VERSION}", u"{HOME}\\a}b", u"{PROGRAM_DIR}\\{PROGRAM_BASE}{PROGRAM}"})
        EXPECT_EQ(message_of([&] { check_directory_template(good); }), "(no error)");
    struct row {
        std::u16string text;
        const char* message;
    };
    // "{TEMP_}" shows that a key has to match as a whole and not by its beginning. The longest
    // template allowed has 4095 units: the last row is one over, and the check after the loop
    // takes exactly that length.
    const std::vector<row> rows = {
        {u"", "it is empty"},
        {u"{NOPE}\\x", "no key 'NOPE'"},
        {u"{}", "no key ''"},
        {u"{TEMP_}", "no key 'TEMP_'"},
        {u"{A{TEMP}", "'{' stands inside a key"},
        {u"{TEMP}\\{PID", "last key is not closed"},
        {std::u16string(4096, u'x'), "longer than 4095"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { check_directory_template(r.text); });
        EXPECT_NE(message.find(r.message), std::string::npos) << "got " << message;
    }
    EXPECT_EQ(message_of([&] { check_directory_template(std::u16string(4095, u'x')); }), "(no error)");
}

TEST(ToolBuildChecks, TemplatesMustNameAnAbsoluteWindowsFolder) {
    const template_settings settings{u"Zabrik", u"Quill", u"6.1.0.0"};
    struct row {
        std::u16string directory_template;
        std::string message;  // empty: accepted
    };
    const std::string relative = "it does not name an absolute folder";
    const std::vector<row> rows = {
        {u"{TEMP}\\onefile_{PID}_{TIME}", ""},
        {u"{temp}\\x_{pid}", ""},
        {u"C:\\Apps\\run_{TIME}", ""},
        {u"c:\\{PRODUCT}_{PID}", ""},
        {u"\\\\server\\share\\x_{PID}", ""},
        {u"\\\\?\\C:\\long\\x_{PID}", ""},
        {u"{HOME}\\.{PRODUCT}\\{PID}", ""},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{VERSION}\\{TIME}", ""},
        {u"{PROGRAM_DIR}\\unpacked_{PID}", ""},
        {u"{PROGRAM_BASE}_files_{PID}", ""},
        {u"{TEMP}\\aux\\x_{PID}", "its component 'aux' is a device name"},
        {u"onefile_{PID}", relative},
        {u".\\onefile_{PID}", relative},
        {u"\\onefile_{PID}", relative},
        {u"C:onefile_{PID}", relative},
        {u"\\\\server", relative},
        {u"{PID}\\x", "it begins with {PID}, which is no folder"},
        {u"{COMPANY}\\x_{PID}", relative},
        {u"{TEMP}\\a<b_{PID}", "it holds the character <, which Windows does not allow in a path"},
        {u"{TEMP}\\a|b_{PID}", "the character |"},
        {u"{TEMP}\\a?_{PID}", "the character ?"},
        {u"{TEMP}\\a\tb_{PID}", "the character \\x09"},
        {u"{TEMP}\\a:b_{PID}", "it holds a ':' outside the drive"},
        {u"C:\\x:y\\{PID}", "a ':' outside the drive"},
        {u"{TEMP}\\CON\\x_{PID}", "its component 'CON' is a device name to Windows"},
        {u"{TEMP}\\nul.txt\\{PID}", "its component 'nul.txt' is a device name"},
        {u"{TEMP}\\Com1", "its component 'Com1' is a device name"},
        {u"{TEMP}\\con.{PID}", "its component 'con.' is a device name"},
        {u"{TEMP}\\con{PID}", ""},
        {u"{TEMP}\\CONOUT$\\x_{PID}", "its component 'CONOUT$' is a device name"},
        {u"{TEMP}\\Conin$.{PID}", "its component 'Conin$.' is a device name"},
        {u"{TEMP}\\LPT\u00b9\\x_{PID}", "is a device name"},
        {u"{TEMP}\\conout${PID}", ""},
        // The launcher makes folders only at '\'.
        {u"C:/Apps/run_{PID}", "it holds a '/': the launcher separates folders only at '\\'"},
        {u"{TEMP}\\a/b_{PID}", "it holds a '/'"},
        // Names that Windows alters when the folder is made, so that the run could not delete it.
        {u"{TEMP}\\x_{PID}.", "its folder name 'x_{PID}.' ends in a dot, which Windows drops"},
        {u"{TEMP}\\x_{PID} \\y_{PID}", "its folder name 'x_{PID} ' ends in a blank"},
        {u"C:\\dot.\\x_{PID}", "its folder name 'dot.' ends in a dot"},
        {u"{TEMP}\\a.b\\.x_{PID}", ""},
        {u"{TEMP}\\..\\x_{PID}", "its component '..' names a folder by its place"},
        {u"{TEMP}\\.\\x_{PID}", "its component '.' names a folder by its place"},
        // {PROGRAM} names the executable, a file.
        {u"{PROGRAM}_files_{PID}", ""},
        {u"{PROGRAM}{PID}", ""},
        {u"{PROGRAM}\\x_{PID}", "a folder below {PROGRAM}, which names a file"},
        {u"{PROGRAM}", "it ends with {PROGRAM}, which names a file, not a folder"},
        // An absolute path only at the start.
        {u"{TEMP}\\{TIME}{TEMP}", "{TEMP} stands after the start: it yields an absolute path"},
        {u"C:\\x\\{PROGRAM_DIR}\\{PID}", "{PROGRAM_DIR} stands after the start"},
        {u"{HOME}{CACHE_DIR}", "{CACHE_DIR} stands after the start"},
        // Folders that exist before a run: the launcher deletes only what the run created.
        {u"{TEMP}", ""},
        {u"{HOME}\\", ""},
        {u"{CACHE_DIR}", ""},
        {u"{PROGRAM_DIR}", ""},
        {u"C:\\", ""},
        {u"\\\\server\\share\\", ""},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { check_template_folder(r.directory_template, settings); });
        if (r.message.empty()) EXPECT_EQ(message, "(no error)") << utf16_to_utf8(r.directory_template);
        else EXPECT_NE(message.find(r.message), std::string::npos) << utf16_to_utf8(r.directory_template) << ": " << message;
    }
    // Company and product texts that Windows cannot hold in a path, or alters, through the key that yields them.
    struct settings_row {
        std::u16string directory_template;
        template_settings settings;
        std::string message;  // empty: accepted
    };
    const std::vector<settings_row> settings_rows = {
        {u"{TEMP}\\{COMPANY}_{PID}", {u"A|B", u"P", u"1.0.0.0"}, "the character | (from {COMPANY})"},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}_{PID}_{TIME}", {u"Acme Inc.", u"P", u"1.0.0.0"},
         "its folder name 'Acme Inc.' ends in a dot (from {COMPANY}), which Windows drops"},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}_{PID}_{TIME}", {u"Acme Inc", u"P", u"1.0.0.0"}, ""},
        {u"{TEMP}\\{PRODUCT}\\{PID}_{TIME}", {u"A", u"Quill ", u"1.0.0.0"}, "ends in a blank (from {PRODUCT})"},
        {u"{TEMP}\\{PRODUCT}_{PID}", {u"A", u"Quill ", u"1.0.0.0"}, ""},
        {u"{TEMP}\\{PRODUCT}\\{PID}_{TIME}", {u"A", u"Q/R", u"1.0.0.0"}, "it holds a '/' (from {PRODUCT})"},
        {u"{TEMP}\\v{VERSION}\\{PID}_{TIME}", {u"A", u"Q", u"6.1.0.0"}, ""},
        {u"{TEMP}\\{PRODUCT}\\{PID}_{TIME}", {u"A", u"CONOUT$", u"1.0.0.0"}, "its component 'CONOUT$' is a device name"},
        {u"{TEMP}\\{PRODUCT}\\{PID}_{TIME}", {u"A", u"conin$.app", u"1.0.0.0"}, "its component 'conin$.app' is a device"},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{PAYLOAD_ID}", {u"Com\u00b2", u"P", u"1.0.0.0"}, "is a device name"},
    };
    for (const settings_row& r : settings_rows) {
        std::string message = message_of([&] { check_template_folder(r.directory_template, r.settings); });
        if (r.message.empty()) EXPECT_EQ(message, "(no error)") << utf16_to_utf8(r.directory_template);
        else EXPECT_NE(message.find(r.message), std::string::npos) << utf16_to_utf8(r.directory_template) << ": " << message;
    }

    // A folder name fits in the 255 units Windows allows, with the run's keys
    // at their longest ({PID} 10, {TIME} 20, {PAYLOAD_ID} 16); the cache
    // folder's leaves room for the 47 of its neighbours' names.
    struct length_row {
        std::u16string directory_template;
        std::u16string product;
        bool cached;
        std::string message;  // empty: accepted
    };
    const std::vector<length_row> length_rows = {
        {u"{TEMP}\\" + std::u16string(255, u'd') + u"\\{PID}_{TIME}", u"P", false, ""},
        {u"{TEMP}\\" + std::u16string(256, u'd') + u"\\{PID}_{TIME}", u"P", false,
         "can take 256 UTF-16 code units, more than Windows allows in one name (255)"},
        {u"{TEMP}\\{PRODUCT}_{PID}_{TIME}", std::u16string(223, u'p'), false, ""},
        {u"{TEMP}\\{PRODUCT}_{PID}_{TIME}", std::u16string(224, u'p'), false, "can take 256 UTF-16 code units"},
        {u"{CACHE_DIR}\\z\\{PRODUCT}-{PAYLOAD_ID}", std::u16string(191, u'p'), true, ""},
        {u"{CACHE_DIR}\\z\\{PRODUCT}-{PAYLOAD_ID}", std::u16string(192, u'p'), true,
         "can take 209 UTF-16 code units: the cached run names folders beside it with up to 47 more, and Windows "
         "allows 255 in one name: shorten it (or --product) to at most 208"},
        {u"{CACHE_DIR}\\" + std::u16string(250, u'z') + u"\\{PRODUCT}-{PAYLOAD_ID}", u"P", true, ""},
    };
    for (const length_row& r : length_rows) {
        std::string message = message_of(
            [&] { check_template_folder(r.directory_template, {u"A", r.product, u"1.0.0.0"}, r.cached); });
        if (r.message.empty()) EXPECT_EQ(message, "(no error)") << utf16_to_utf8(r.directory_template);
        else EXPECT_NE(message.find(r.message), std::string::npos) << utf16_to_utf8(r.directory_template) << ": " << message;
    }

    // The last folder name should keep runs apart.
    EXPECT_EQ(check_template_folder(u"{TEMP}\\{PID}\\shared", settings),
              std::vector<std::string>{"the template '{TEMP}\\{PID}\\shared' has neither {PID} nor {TIME} in its last "
                                       "folder name: runs at the same time share one folder, the first to end "
                                       "deletes it under the others, and the folder of a killed run is never swept "
                                       "by a later start"});
    EXPECT_EQ(check_template_folder(u"{TEMP}\\{PRODUCT}\\", settings).size(), 1u);
    for (const char16_t* existing : {u"{TEMP}", u"{PROGRAM_DIR}", u"C:\\", u"\\\\server\\share"})
        EXPECT_EQ(check_template_folder(existing, settings).size(), 1u) << utf16_to_utf8(existing);
    EXPECT_TRUE(check_template_folder(u"{TEMP}\\shared\\run_{time}\\", settings).empty());
    // Process ids repeat: a run can meet the folder that a killed run left.
    EXPECT_EQ(check_template_folder(u"{TEMP}\\x_{PID}", settings),
              std::vector<std::string>{"the template '{TEMP}\\x_{PID}' has {PID} but no {TIME}: process ids repeat, "
                                       "and without {TIME} a run can meet the folder of an earlier run that was "
                                       "killed"});
    // A start sweeps killed runs' folders by the last folder name alone.
    EXPECT_EQ(check_template_folder(u"{TEMP}\\{TIME}\\x_{PID}", settings),
              std::vector<std::string>{"the template '{TEMP}\\{TIME}\\x_{PID}' has {PID} or {TIME} before its last "
                                       "folder name: the folder of a killed run is never swept by a later start"});
}

TEST(ToolBuildChecks, BuildChecksTheTemplateAndListsTheKeys) {
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image());
    // The output's name is the default product's.
    std::vector<std::string> base = {"build", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                     scratch.at("app.exe")};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    tool_run run = run_tool(with({"--template", "onefile_{PID}"}));
    EXPECT_EQ(run.status, failure_status);
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot use the template 'onefile_{PID}': it does not name an absolute folder"),
              std::string::npos)
        << run.err;

    // An unknown key: the one it likely misspells (a slip, a swap, a lost '_'), or where the keys are.
    const std::vector<std::pair<std::string, std::string>> unknown_keys = {
        {"{TEMP}\\{TMEP}", "the launcher knows no key 'TMEP'; did you mean {TEMP}?"},
        {"{tmp}\\x_{PID}_{TIME}", "the launcher knows no key 'tmp'; did you mean {TEMP}?"},
        {"{PROGRAMDIR}\\x_{PID}_{TIME}", "the launcher knows no key 'PROGRAMDIR'; did you mean {PROGRAM_DIR}?"},
        {"{TEMP}\\x_{PAYLOADID}", "the launcher knows no key 'PAYLOADID'; did you mean {PAYLOAD_ID}?"},
        {"{TEMP}\\x_{PDI}_{TIME}", "the launcher knows no key 'PDI'; did you mean {PID}?"},
        {"{TEMP}\\{NOPE}", "the launcher knows no key 'NOPE' (see zabrik-onefile build --help for its keys)"},
        {"{TEMP}\\x_{PROGAMDIR}_{PID}_{TIME}", "the launcher knows no key 'PROGAMDIR'; did you mean {PROGRAM_DIR}?"},
        {"{TEMP}\\x_{ID}", "the launcher knows no key 'ID'; did you mean {PID}?"},
        {"{TEMP}\\x_{Q}", "the launcher knows no key 'Q' (see zabrik-onefile build --help for its keys)"},
    };
    for (const auto& [text, reason] : unknown_keys) {
        run = run_tool(with({"--template", text}));
        EXPECT_EQ(run.status, failure_status) << text;
        EXPECT_EQ(run.err, "zabrik-onefile: cannot use the template '" + text + "': " + reason + "\n");
    }

    // Templates that a run could not make and delete by one name: one line, status 1, and the
    // user's old output, the only other file beside the app directory, as it was.
    std::string output = scratch.write("o.exe", "the user's old build");
    const std::vector<std::vector<std::string>> refused = {
        {"--template", "{TEMP}\\x_{PID}."},
        {"--template", "C:/Apps/x_{PID}"},
        {"--template", "{PROGRAM}\\x_{PID}"},
        {"--template", "{TEMP}\\{TIME}{TEMP}"},
        {"--company", "Acme Inc.", "--template", "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}_{PID}_{TIME}"},
        // A cache without the payload's identity in its name: the next build's runs meet it.
        {"--cache", "--product", "P", "--template", "{TEMP}\\x"},
    };
    for (const std::vector<std::string>& options : refused) {
        run = run_tool(with(options));
        EXPECT_EQ(run.status, failure_status) << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("zabrik-onefile: cannot use the template '", 0), 0u) << run.err;
        EXPECT_EQ(read_file(output), "the user's old build") << options.back();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"app", "o.exe"})) << options.back();
    }

    std::vector<std::string> notes;
    ASSERT_TRUE(read_build_command(with({"--template", "{TEMP}\\{PRODUCT}"}), {icon_only_kit}, &notes));
    EXPECT_EQ(notes, std::vector<std::string>{"warning: the template '{TEMP}\\{PRODUCT}' has neither {PID} nor {TIME} "
                                              "in its last folder name: runs at the same time share one folder, the "
                                              "first to end deletes it under the others, and the folder of a killed "
                                              "run is never swept by a later start"});
    notes.clear();
    ASSERT_TRUE(read_build_command(base, {icon_only_kit}, &notes));
    EXPECT_TRUE(notes.empty()) << notes[0];

    run = run_tool(with({"--cache", "--template", "{TEMP}\\x"}));
    EXPECT_EQ(run.err, "zabrik-onefile: cannot use the template '{TEMP}\\x': a --cache template needs {PAYLOAD_ID}: "
                       "without it the builds of other content meet one folder, which is no cache of theirs\n");

    // A cache folder is one per payload, below the user's profile, and belongs to one
    // application: the company and product, or the --app-id.
    notes.clear();
    std::optional<onefile_build> cached =
        read_build_command(with({"--cache", "--product", "P", "--company", "C"}), {icon_only_kit}, &notes);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->cached);
    EXPECT_EQ(cached->directory_template, default_cache_template);
    EXPECT_EQ(cached->application_identity, u"C\x1fP");
    EXPECT_TRUE(notes.empty()) << notes[0];
    const std::string unnamed_warning =
        "warning: --cache without --product: the cache is named for the output's file name, and another application "
        "of that name and company counts as this one; give --product (or --app-id)";
    const std::vector<std::pair<std::vector<std::string>, std::u16string>> identities = {
        {{"--cache"}, u"app\x1f" u"app"},
        {{"--cache", "--company", "Acme"}, u"Acme\x1f" u"app"},
        {{"--cache", "--app-id", "com.acme.app"}, u"com.acme.app"},
        {{"--app-id", "com.acme.app", "--product", "P"}, u"com.acme.app"},
        {{"--product", "P"}, u"P\x1fP"},
    };
    for (const auto& [options, identity] : identities) {
        notes.clear();
        std::optional<onefile_build> read = read_build_command(with(options), {icon_only_kit}, &notes);
        ASSERT_TRUE(read) << options.back();
        EXPECT_EQ(read->application_identity, identity) << options.back();
        bool unnamed = read->cached && std::find(options.begin(), options.end(), "--app-id") == options.end();
        EXPECT_EQ(notes, unnamed ? std::vector<std::string>{unnamed_warning} : std::vector<std::string>{})
            << options.back();
    }
    run = run_tool(with({"--cache", "--app-id", ""}));
    EXPECT_EQ(run.err, "zabrik-onefile: the --app-id text is empty\n");
    run = run_tool(with({"--cache", "--app-id", std::string(2048, 'i')}));
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("the --app-id text has 2048 UTF-16 code units; the launcher keeps room for 2047"),
              std::string::npos)
        << run.err;

    notes.clear();
    const std::string spread = "{TEMP}\\c_{PAYLOAD_ID}\\x_{PID}";
    ASSERT_TRUE(read_build_command(with({"--cache", "--product", "P", "--template", spread}), {icon_only_kit}, &notes));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "warning: the --cache template '" + spread + "' has no {PAYLOAD_ID} in its last folder name: "
                         "the caches of older payloads are never removed, and a newer payload refuses a folder that an "
                         "older one made",
                         "warning: the --cache template '" + spread + "' has {PID} or {TIME} in its last folder name: "
                         "every run makes a cache of its own, and each stays"}));
    // Below the profile ({TEMP} is, by default) a cache gets no warning of its place; elsewhere it does.
    for (const char* below : {"{HOME}\\c\\{PAYLOAD_ID}", "{CACHE_DIR}\\c\\{PAYLOAD_ID}", "{temp}\\c\\{PAYLOAD_ID}"}) {
        notes.clear();
        ASSERT_TRUE(read_build_command(with({"--cache", "--product", "P", "--template", below}), {icon_only_kit}, &notes));
        EXPECT_TRUE(notes.empty()) << below << ": " << notes[0];
    }
    for (const std::string outside : {"{PROGRAM_DIR}\\c\\{PAYLOAD_ID}", "C:\\Caches\\{PAYLOAD_ID}"}) {
        notes.clear();
        ASSERT_TRUE(read_build_command(with({"--cache", "--product", "P", "--template", outside}), {icon_only_kit}, &notes));
        EXPECT_EQ(notes, std::vector<std::string>{"warning: the --cache template '" + outside +
                                                  "' may lie outside the user's profile (begin it with {HOME}, "
                                                  "{CACHE_DIR} or {TEMP}): where other users can write, they could "
                                                  "plant a DLL that the application then loads"});
    }

    run = run_tool({"build", "--help"});
    for (const char* mention : {"{TEMP}", "{HOME}", "{CACHE_DIR}", "{PROGRAM}", "{PROGRAM_BASE}", "{PROGRAM_DIR}",
                                "{PID}", "{TIME}", "{COMPANY}", "{PRODUCT}", "{VERSION}", "{PAYLOAD_ID}", "--cache", "100-nanosecond",
                                "--exclude PATTERN", "plug-ins", "cannot be seen", "exports run_code"})
        EXPECT_NE(run.out.find(mention), std::string::npos) << "build --help lacks " << mention;
    // {PROGRAM} is the module path in both instances, not what the starting program typed.
    EXPECT_NE(run.out.find("{PROGRAM}       the executable's full path as Windows reports the running module"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(GetModuleFileNameW)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("argv[0]"), std::string::npos) << run.out;
    run = run_tool({"pack", "--help"});
    EXPECT_NE(run.out.find("--exclude PATTERN"), std::string::npos);
    EXPECT_NE(run.out.find("plug-ins"), std::string::npos);
    EXPECT_NE(run_tool({"list", "--help"}).out.find("--imports"), std::string::npos);
}

// Ties the documentation to the code: the table is generated by template_key_markdown_table and
// has to stand in the readme character for character. After a change to the keys the readme needs
// the new table, which the failure message prints in full.
TEST(ToolBuildChecks, TheReadmeShowsTheLaunchersTableOfKeys) {
    std::ifstream readme(ZABRIK_SOURCE_DIR "/README.md");
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << "cannot read " ZABRIK_SOURCE_DIR "/README.md";
    std::string table = template_key_markdown_table();
    // The newline in front demands that the table begins at the start of a line, so a copy that is
    // indented or quoted doesn't count.
    EXPECT_NE(text.find("\n" + table), std::string::npos) << "README.md should hold this table of the keys:\n" << table;
}

TEST(ToolBuildChecks, EntriesTooDeepForShortPathsAreWarnedOfOnce) {
    const template_settings settings{u"Z", u"Quill", u"6.1.0.0"};
    std::u16string target = expand_for_typical_user(u"{TEMP}\\onefile_{PID}_{TIME}", settings);
    EXPECT_EQ(target, u"C:\\Users\\uuuuuuuuuuuuuuuuuuuu\\AppData\\Local\\Temp\\onefile_12345_133590384000000000");
    EXPECT_EQ(expand_for_typical_user(u"{PROGRAM_DIR}\\{COMPANY}{VERSION}\\{PROGRAM_BASE}", settings),
              u"C:\\Users\\uuuuuuuuuuuuuuuuuuuu\\Downloads\\Z6.1.0.0\\C:\\Users\\uuuuuuuuuuuuuuuuuuuu\\Downloads\\Quill");

    std::size_t room = max_short_file_path - target.size() - 1;  // for the entry's name
    auto named = [](std::u16string name) { return payload_file{std::move(name), {}, 0}; };
    std::vector<payload_file> files = {named(u"app.dll"), named(std::u16string(room, u'f'))};
    EXPECT_FALSE(long_path_warning(files, u"{TEMP}\\onefile_{PID}_{TIME}", settings));
    files.push_back(named(std::u16string(room + 1, u'g')));
    files.push_back(named(std::u16string(max_short_folder_path - target.size(), u'd') + u"\\x"));
    std::optional<std::string> warning = long_path_warning(files, u"{TEMP}\\onefile_{PID}_{TIME}", settings);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->rfind("2 entries would lie at a path too long for Windows without long paths enabled", 0), 0u)
        << *warning;
    EXPECT_NE(warning->find("the longest, '" + std::string(room + 1, 'g') + "', at 260"), std::string::npos) << *warning;
    EXPECT_NE(warning->find("the launcher unpacks and deletes it all the same, but the application fails to open it"),
              std::string::npos)
        << *warning;
    EXPECT_FALSE(long_path_warning(files, u"C:\\z{PID}", settings));

    // From the command line, one line.
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image());
    scratch.write("app/" + std::string(120, 'a') + "/" + std::string(120, 'b'), "x");
    std::vector<std::string> notes;
    ASSERT_TRUE(read_build_command({"build", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                    scratch.at("o.exe")},
                                   {icon_only_kit}, &notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("warning: 1 entry would lie at a path too long", 0), 0u) << notes[0];
}

// On Linux a directory can often be opened for reading and fails at the first read, so the tool
// has to recognise it as such to give this message. The comparison is exact: one line and nothing
// before or after it.
TEST(ToolBuildChecks, AnIconThatIsADirectoryIsOneLine) {
    scratch_directory scratch;
    scratch.write("app/app.dll", module_image());
    scratch.make_directory("icons.ico");
    tool_run run = run_tool({"build", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o", scratch.at("o.exe"),
                             "--icon", scratch.at("icons.ico")});
    EXPECT_EQ(run.status, failure_status);
    EXPECT_EQ(run.err, "zabrik-onefile: cannot use the icon '" + scratch.at("icons.ico") + "': it is a directory\n");
}

// Runs pack in a child process of this test, sends it sig once its staged
// payload has grown past a mebibyte, and returns how the child ended.
// output: relative to scratch, in folders that need not exist yet.
int interrupted_pack(const scratch_directory& scratch, int sig, const std::string& output = "out/p.bin") {
    pid_t child = ::fork();
    if (child == 0) {
        // Should this test die, the child must not go on filling the disk.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Started from a directory of the user's, as from a shell.
        if (::chdir(scratch.at("work").c_str()) != 0) ::_exit(102);
        std::ostringstream out, err;
        int status = run_tool_command_line({"pack", "--app-dir", scratch.at("app"), "--module", "app.dll", "-o",
                                         scratch.at(output)},
                                        out, err, {icon_only_kit});
        ::_exit(status == 0 ? 100 : 101);
    }
    // The sparse file is far too large to be packed before the child is seen writing it.
    for (bool writing = false; !writing;) {
        std::error_code missing;
        for (fs::directory_iterator it(fs::path(scratch.at(output)).parent_path(), missing), end; !missing && it != end;
             it.increment(missing)) {
            const fs::directory_entry& entry = *it;
            std::error_code error;
            if (entry.path().filename().string().starts_with(".zabrik-onefile-") &&
                fs::file_size(entry.path() / "payload.bin", error) > (1u << 20))
                writing = true;
        }
        int status = 0;
        if (!writing && ::waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::yield();
    }
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Both signals have to leave the user's files as they were and still end the process by that same
// signal. A shell or script that started the tool can then tell an interruption from an ordinary
// failure. The first pack writes into a folder that exists, the second into folders that it has to
// make itself.
TEST(ToolBuildChecks, AnInterruptedPackLeavesNothingBehind) {
    for (int sig : {SIGINT, SIGTERM}) {
        scratch_directory scratch;
        scratch.write("app/app.dll", module_image());
        // Makes a file of 8 GiB, 8589934592 bytes, that takes hardly any room on a file system
        // with sparse files. The shift has to be done in uintmax_t because the result doesn't fit
        // into a 32-bit int.
        fs::resize_file(scratch.write("app/huge.bin"), std::uintmax_t{8} << 30);
        std::string output = scratch.write("out/p.bin", "previous contents");
        // The user's own files beside the output and in the working directory.
        std::string beside = scratch.write("out/notes.txt", "the user's notes");
        // This write also creates the folder work, which the child changes into. Without it the
        // child would end with 102 before it packs anything.
        std::string in_work = scratch.write("work/letter.txt", "the user's letter");
        int status = interrupted_pack(scratch, sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "signal " << sig << ": the child ended with status " << status;
        // The new payload may take the output's place only once it is complete, so a run that is
        // cut short has to leave the earlier content.
        EXPECT_EQ(read_file(output), "previous contents") << "signal " << sig;
        EXPECT_FALSE(has_staging(scratch.at("out"))) << "signal " << sig;
        EXPECT_EQ(read_file(beside), "the user's notes") << "signal " << sig;
        EXPECT_EQ(read_file(in_work), "the user's letter") << "signal " << sig;
        std::size_t left = 0;
        // Adds one for each entry directly in out. This has to happen before the folder mine is
        // made below, or the count would be three.
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.at("out"))) left += entry.exists();
        EXPECT_EQ(left, 2u) << "signal " << sig << ": the output and the user's file, nothing else";

        // Into folders that the pack makes: they go too, and the user's folder beside them stays.
        scratch.write("out/mine/kept.txt", "the user's own");
        // Neither new nor deeper exists at this point. The pack creates both and has to remove
        // both, while mine, a neighbour with a user's file in it, has to stay.
        status = interrupted_pack(scratch, sig, "out/new/deeper/p.bin");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "signal " << sig << ": the child ended with status " << status;
        EXPECT_FALSE(fs::exists(scratch.at("out/new"))) << "signal " << sig << ": the folders it made stay";
        EXPECT_EQ(read_file(scratch.at("out/mine/kept.txt")), "the user's own") << "signal " << sig;
        EXPECT_EQ(read_file(output), "previous contents") << "signal " << sig;
        EXPECT_EQ(read_file(beside), "the user's notes") << "signal " << sig;
    }
}

}  // namespace
