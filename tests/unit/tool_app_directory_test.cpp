// Collecting an application directory: the payload's order, the markers of
// empty directories, and the names that zabrik-onefile refuses to carry.
#include "tools/payload/app_directory.h"

#include "tools/system/tool_error.h"

#include "payload/payload_check.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Strips each entry down to its name and keeps the order in which the entries came. Nothing is
// sorted here, so comparing the result with an expected vector checks the order, the count and the
// absence of duplicates in one step.
std::vector<std::u16string> names_of(const std::vector<payload_file>& files) {
    std::vector<std::u16string> names;
    for (const payload_file& file : files) names.push_back(file.name);
    return names;
}

// The expected order puts the module first, then the files of a directory before its
// subdirectories, with names compared by UTF-16 code unit. So '.' (2E) precedes 'B' (42) and 'a'
// (61), and U+1D11E, whose first unit is D834, precedes U+FFEE. Inside lib the files m.dll and
// z.dll come before the folder Alpha, although 'A' sorts below 'm'.
TEST(ToolAppDirectory, EntriesFollowThePayloadOrderWithTheModuleFirst) {
    scratch_directory app;
    app.write("app.dll", "MZ");
    app.write("a.txt", "a");
    app.write("B.txt", "bb");
    app.write("\xef\xbf\xae.txt");                 // U+FFEE
    app.write("\xf0\x9d\x84\x9e.txt");             // U+1D11E, a surrogate pair below U+FFEE in UTF-16
    app.write("lib/z.dll", "z");
    app.write("lib/plugins/p.dll", "ppp");
    app.write("lib/Alpha/q.dll");
    app.write("lib/m.dll");
    app.make_directory("Empty");
    app.make_directory("nest/inner");                // only an empty directory inside: nest gets no marker
    app.write(".keep_dir.txt");                      // an ordinary file where it exists

    std::vector<payload_file> files = collect_payload_files(app.path(), "app.dll");
    std::vector<std::u16string> want = {
        u"app.dll", u".keep_dir.txt", u"B.txt", u"a.txt", u"\U0001D11E.txt", u"\uFFEE.txt",
        u"Empty\\.keep_dir.txt", u"lib\\m.dll", u"lib\\z.dll", u"lib\\Alpha\\q.dll", u"lib\\plugins\\p.dll",
        u"nest\\inner\\.keep_dir.txt"};
    EXPECT_EQ(names_of(files), want);

    // An assertion that ends the test, because the checks below index up to files[10] and would
    // read past the end of a shorter vector.
    ASSERT_EQ(files.size(), want.size());
    EXPECT_EQ(files[0].size, 2u);
    EXPECT_EQ(files[0].source, app.path() / "app.dll");
    // Index 2 is B.txt with its two bytes and index 10 is lib\plugins\p.dll with three. The sizes
    // show that an entry keeps its own data after the ordering.
    EXPECT_EQ(files[2].size, 2u);
    EXPECT_EQ(files[10].size, 3u);
    EXPECT_EQ(files[6].size, 0u);
    EXPECT_TRUE(files[6].source.empty()) << "a marker has no source file";
}

// The module jumps ahead of readme.txt even though it lies in a subdirectory, while its neighbour
// helper.dll stays at the folder's usual place. A module that was put first but also left in its
// folder would show up as a fourth name.
TEST(ToolAppDirectory, AModuleInASubdirectoryComesFirstAndOnlyOnce) {
    scratch_directory app;
    app.write("bin/app.dll", "MZ");
    app.write("bin/helper.dll");
    app.write("readme.txt");
    EXPECT_EQ(names_of(collect_payload_files(app.path(), "bin/app.dll")),
              (std::vector<std::u16string>{u"bin\\app.dll", u"readme.txt", u"bin\\helper.dll"}));
}

TEST(ToolAppDirectory, SymbolicLinksAreFollowedAndLoopsRefused) {
    scratch_directory app;
    app.write("app.dll");
    app.write("real/data.bin", "12345");
    // The link's target is relative to the folder that holds the link, so the test doesn't depend
    // on the working directory.
    ASSERT_EQ(::symlink("real/data.bin", (app.path() / "linked.bin").c_str()), 0);
    // The folder real is now reachable by two names, and both yield data.bin. Meeting the same
    // folder twice on separate branches is therefore no loop.
    ASSERT_EQ(::symlink("real", (app.path() / "view").c_str()), 0);
    std::vector<payload_file> files = collect_payload_files(app.path(), "app.dll");
    EXPECT_EQ(names_of(files),
              (std::vector<std::u16string>{u"app.dll", u"linked.bin", u"real\\data.bin", u"view\\data.bin"}));
    // Five bytes is the size of the target's content. The link itself would measure 13, the length
    // of its text "real/data.bin".
    EXPECT_EQ(files[1].size, 5u);

    // Must come after the successful collection above. Seen from real, ".." is the app directory
    // itself, so following the link would go on as real/up/real/up without end.
    ASSERT_EQ(::symlink("..", (app.path() / "real" / "up").c_str()), 0);
    EXPECT_NE(message_of([&] { collect_payload_files(app.path(), "app.dll"); }).find("leads back into a directory"),
              std::string::npos);
}

TEST(ToolAppDirectory, WhatIsNeitherFileNorDirectoryIsRefused) {
    struct row {
        const char* what;
        std::function<void(const scratch_directory&)> make;
        const char* message;
    };
    // The second row needs a file system that tells letter case apart, as otherwise both writes
    // reach one file. Windows could not hold these two names side by side in one folder.
    const std::vector<row> rows = {
        {"fifo", [](const scratch_directory& app) { ::mkfifo((app.path() / "pipe").c_str(), 0600); },
         "'pipe' is neither a regular file nor a directory"},
        {"case twins", [](const scratch_directory& app) {
             app.write("Readme.TXT");
             app.write("README.txt");
         },
         "differ only in letter case"},
    };
    for (const row& r : rows) {
        // A fresh directory for each row, so that the object one row plants can't cause the
        // refusal expected of the next.
        scratch_directory app;
        app.write("app.dll");
        r.make(app);
        std::string message = message_of([&] { collect_payload_files(app.path(), "app.dll"); });
        EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": got " << message;
    }
}

TEST(ToolAppDirectory, NameComponentsTheLauncherOrWindowsCannotUseAreRefused) {
    struct row {
        std::string component;
        const char* reason;
    };
    const std::vector<row> refused = {
        {"", "empty component"},
        {".", "'.' component"},
        {"..", "'..' component"},
        {"a\\b", "backslash"},
        {"c:d", "':'"},
        {"a<b", "character <"},
        {"a>b", "character >"},
        {"a\"b", "character \""},
        {"a|b", "character |"},
        {"a?b", "character ?"},
        {"a*b", "character *"},
        {"tab\there", "character \\x09"},
        {"dot.", "trailing dot or space"},
        {"space ", "trailing dot or space"},
        {"CON", "device"},
        {"nul.txt", "device"},
        {"Com1", "device"},
        {"lpt9.log", "device"},
        {"CON .txt", "device"},
        {"CONOUT$", "device"},
        {"conout$.log", "device"},
        {"CONIN$", "device"},
        {"Conin$.bak", "device"},
        {"CONOUT$ .txt", "device"},
        {"COM\xc2\xb9", "device"},       // COM and a superscript one
        {"lpt\xc2\xb2.txt", "device"},   // a superscript two
        {"LPT\xc2\xb3", "device"},       // a superscript three
        {"com0.log", "device"},
        {"aux  ", "trailing dot or space"},
        {"...", "trailing dot or space"},
        {". .", "trailing dot or space"},
        {"\xff", "not valid UTF-8"},
        {"\xc0\xaf", "not valid UTF-8"},          // overlong '/'
        {"\xed\xa0\x80", "not valid UTF-8"},      // an encoded surrogate
        {"\xf4\x90\x80\x80", "not valid UTF-8"},  // above U+10FFFF
        {"\xe2\x82", "not valid UTF-8"},          // cut short
        {std::string(256, 'n'), "a name of 256 UTF-16 code units is longer than Windows allows in one folder (255)"},
        {"SETTIN~1.JSO", "the form of a short (8.3) name"},
        {"progr~12", "the form of a short (8.3) name"},
    };
    for (const row& r : refused) {
        std::string message = message_of([&] { check_name_component(r.component, "dir/" + r.component); });
        EXPECT_NE(message.find(r.reason), std::string::npos) << "component '" << r.component << "': got " << message;
        EXPECT_EQ(message.find('\t'), std::string::npos) << "messages stay on one line";
    }

    const std::vector<std::pair<std::string, std::u16string>> accepted = {
        {"CONSOLE", u"CONSOLE"}, {"com10", u"com10"}, {".hidden", u".hidden"}, {"a b.txt", u"a b.txt"},
        {"\xc3\xa4.txt", u"\u00e4.txt"}, {"\xf0\x9d\x84\x9e", u"\U0001D11E"}, {"~$x#%", u"~$x#%"},
        {std::string(255, 'n'), std::u16string(255, u'n')}, {"file~1.json", u"file~1.json"},
        {"CONOUT", u"CONOUT"}, {"CONIN$$", u"CONIN$$"}, {"COM\xc2\xb4", u"COM\u00b4"}, {"LPT\xc2\xb9\xc2\xb9", u"LPT\u00b9\u00b9"}};
    for (const auto& row : accepted) {
        const std::string& component = row.first;
        EXPECT_EQ(message_of([&] { check_name_component(component, component); }), "(no error)") << component;
        EXPECT_EQ(check_name_component(component, component), row.second) << component;
    }
}

TEST(ToolAppDirectory, EveryNameTheToolAcceptsPassesTheLaunchersCheck) {
    // Candidates near the launcher's rules: dots and blanks, devices, separators, controls.
    const std::vector<std::string> candidates = {
        "a",    ".a",    "a.",     "..a",    "a..b",  " a",     "a ",     ". a", "CON",    "CON.x",
        "CON .x", "CONX", "COM0",  "COM1",   "com9.a.b", "LPT", "NUL ",  "x:y", "x\\y",   "\x7f",
        "\x01", "\x1f",  "\xc2\x85", "~",    "a b c", "\xef\xbf\xbf", std::string(255, 'n'), std::string(256, 'n'), "A~1.TXT", "a~1.json"};
    int accepted = 0;
    for (const std::string& candidate : candidates) {
        std::u16string units;
        try {
            units = check_name_component(candidate, candidate);
        } catch (const tool_error&) {
            continue;
        }
        ++accepted;
        std::wstring wide(units.begin(), units.end());
        EXPECT_TRUE(is_safe_entry_name(wide.c_str())) << "the tool accepts '" << candidate << "', the launcher does not";
        std::wstring nested = L"dir\\" + wide + L"\\file";
        EXPECT_TRUE(is_safe_entry_name(nested.c_str())) << candidate;
    }
    EXPECT_GE(accepted, 10) << "the table should hold names on both sides of the rules";
}

TEST(ToolAppDirectory, NamesMayHave1023CodeUnitsAndNoMore) {
    // Five directories of 200 characters and their separators take 1004 units.
    std::string directories;
    // Each round adds 200 letters and a slash, so five rounds give 5 × 201 = 1005 units. A file
    // name of 18 units then reaches 1023 and one of 19 reaches 1024. Splitting the length over
    // folders keeps the single components below the 255 bytes that common Linux file systems
    // allow.
    for (int i = 0; i < 5; ++i) directories += std::string(200, static_cast<char>('a' + i)) + "/";
    const std::string clef = "\xf0\x9d\x84\x9e";  // two code units, four bytes
    struct row {
        std::string file;
        bool fits;
    };
    // The clef rows tell the units of measure apart. With 16 letters the name has 1005 + 16 + 2 =
    // 1023 units but 1025 bytes, and it fits. With 17 letters it has 1024 units but 1023 code
    // points, and it doesn't.
    const std::vector<row> rows = {
        {std::string(18, 'f'), true},          // 1023 units
        {std::string(19, 'f'), false},         // 1024 units
        {std::string(16, 'f') + clef, true},   // 1023 units, more bytes
        {std::string(17, 'f') + clef, false},  // 1024 units though 1023 code points
    };
    for (const row& r : rows) {
        scratch_directory app;
        app.write("app.dll");
        app.write(directories + r.file);
        std::string message = message_of([&] { collect_payload_files(app.path(), "app.dll"); });
        if (r.fits) EXPECT_EQ(message, "(no error)") << r.file;
        else EXPECT_NE(message.find("1024 UTF-16 code units, more than 1023"), std::string::npos) << message;

        // The same limit holds for the module's own name.
        std::string module_message = message_of([&] { collect_payload_files(app.path(), directories + r.file); });
        // Here the long path is named as the module and app.dll is an ordinary file, so the
        // outcome must agree with the first call for the same row.
        EXPECT_EQ(module_message == "(no error)", r.fits) << module_message;
    }
}

TEST(ToolAppDirectory, AMissingOrUnusableDirectoryOrModuleIsRefused) {
    scratch_directory app;
    app.write("app.dll");
    app.make_directory("plugins");
    struct row {
        fs::path directory;
        std::string module;
        const char* message;
    };
    // The module's spelling is judged before the file is looked up: "./app.dll" would lead to an
    // existing file and is still refused, and "plugins//app.dll" names no file but is reported for
    // its empty component. The folder plugins exists so that the row "plugins" gets as far as the
    // check for a regular file.
    const std::vector<row> rows = {
        {app.path() / "missing", "app.dll", "cannot use the app directory"},
        {app.path() / "app.dll", "app.dll", "is not a directory"},
        {app.path(), "other.dll", "cannot use the module 'other.dll'"},
        {app.path(), "plugins", "the module 'plugins' is not a regular file"},
        {app.path(), "", "the module path is empty"},
        {app.path(), "/etc/passwd", "relative to the app directory"},
        {app.path(), "../app.dll", "'..' component"},
        {app.path(), "plugins//app.dll", "empty component"},
        {app.path(), "./app.dll", "'.' component"},
        {app.path(), "plugins/", "empty component"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { collect_payload_files(r.directory, r.module); });
        EXPECT_NE(message.find(r.message), std::string::npos) << "module '" << r.module << "': got " << message;
    }
}

}  // namespace
