// The role decision, the environment protocol and the order of both roles'
// steps, driven through launcher_main on the simulated system.
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "settings/build_settings.h"

#include "paths/path_template.h"

#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <functional>
#include <optional>

namespace {

// The image path the tests use for this instance and for a running parent. SetUp registers it as a
// file, because decide_role takes a process as parent only when its executable can be matched to
// this one.
const std::wstring own_image = L"C:\\Apps\\tool.exe";
const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
// The directory '{TEMP}\onefile_{PID}_{TIME}' expands to on the simulated system, with 4242 as
// this process's id and 133590384000000000 as its start time. Tests compare against it to tell a
// run's own directory from one named by inherited variables.
const std::wstring fresh_target = temp + L"\\onefile_4242_133590384000000000";

// Two entries cover both shapes of path: app.dll lies directly in the target and is the module the
// child loads, while lib\data.bin needs a subdirectory before its 40000 bytes can be written.
std::string sample_payload() {
    return encode_payload({{u"app.dll", "MZ application"}, {u"lib\\data.bin", std::string(40000, 'd')}});
}

// The entry point is handed over as a plain function pointer and can't capture a fixture, so its
// result and what it received pass through these globals.
int application_result = 0;
// No real call passes -1, so this value means that the entry point has not run since SetUp.
int received_count = -1;
std::vector<std::wstring> received_arguments;

// Copies the strings during the call, so the checks afterwards don't depend on the pointer array
// that launcher_main was given.
int recording_run_code(int argument_count, wchar_t** argument_vector) {
    received_count = argument_count;
    received_arguments.assign(argument_vector, argument_vector + argument_count);
    return application_result;
}

class LauncherMainTest : public LauncherTest {
public:
    // Table tests call this again by hand before each row, so what one row arranged or recorded
    // must not show in the next. The received values are reset here because they live outside the
    // simulated system.
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(own_image, "MZ launcher");
        received_count = -1;
        received_arguments.clear();
    }

    // Runs launcher_main with the given argument vector; status is the
    // returned exit code, or how the process ended from inside.
    fake::ProcessEnded run(std::vector<std::wstring> arguments) {
        fake::settings().arguments = arguments;
        // launcher_main takes writable wchar_t pointers, so the text needs storage that belongs to
        // the fixture and lasts for the whole call.
        argument_storage = arguments;
        argument_pointers.clear();
        // Pointers are taken only once the storage is complete. Adding a string later could move
        // the others and leave the pointers dangling.
        for (auto& a : argument_storage) argument_pointers.push_back(a.data());
        // A C argument vector ends with a null pointer that the count leaves out: three arguments
        // give four pointers and a count of 3.
        argument_pointers.push_back(nullptr);
        int returned = 0;
        fake::ProcessEnded ended = fake::run_to_end(
            [&] { returned = launcher_main(static_cast<int>(argument_storage.size()), argument_pointers.data()); });
        // A status of -1 means that launcher_main came back by itself, without exit or abort, so
        // its return value becomes the status. An ending from inside keeps the status it was
        // given.
        if (ended.status == -1) ended.status = returned;
        return ended;
    }

    // Makes this instance the child of a running instance of the same executable.
    platform::DWORD become_child_of_running_parent(const std::wstring& start) {
        // The parent must exist as a process running the same image. Its simulated id goes into
        // the variable as plain decimal digits, the one spelling decide_role accepts.
        platform::DWORD parent = fake::add_process(own_image);
        fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(parent));
        // The start time completes the directory name: with 777 the child looks in
        // onefile_<parent>_777. A start that isn't a usable number makes decide_role choose the
        // parent role after all.
        fake::set_variable(L"ZABRIK_ONEFILE_START", start);
        return parent;
    }

    // Owns the text that argument_pointers points into. Both are rebuilt together by each run, so
    // neither may be changed alone in between.
    std::vector<std::wstring> argument_storage;
    std::vector<wchar_t*> argument_pointers;
};

// ---- Role decision ------------------------------------------------------------------

struct RoleRow {
    const char* name;
    // A function and not a value, because rows add processes and files, and that has to happen
    // after the SetUp of their own row. An empty string sets the variable to empty, which is a
    // different case from nullopt.
    std::function<std::optional<std::wstring>()> parent_value;  // nullopt: unset
    launcher_role role;
    // One flag serves both variables, since decide_role drops them as a pair or leaves both alone.
    bool variables_removed;
    // Rows that say nothing about the start get a valid one, so the parent variable alone decides
    // their outcome.
    std::optional<std::wstring> start = L"123";                 // nullopt: unset
};

// A variable that is unset or empty names no parent and leaves the environment alone. One that
// names something unusable also gives the parent role, but both variables are removed so that they
// can't mislead a later step.
TEST_F(LauncherMainTest, RoleDecisionTable) {
    // Some numbers are picked to catch wrapping arithmetic. 4294967296 is 2^32 and would become 0
    // in 32 bits. For the minus sign, an id of 100 gives "-4294967196", which wraps back to 100 in
    // a lenient unsigned parse.
    const RoleRow rows[] = {
        {"unset", [] { return std::nullopt; }, launcher_role::parent, false},
        {"empty", [] { return std::wstring(); }, launcher_role::parent, false},
        {"trailing text", [] { return std::wstring(L"12abc"); }, launcher_role::parent, true},
        {"beyond 32 bits", [] { return std::wstring(L"4294967296"); }, launcher_role::parent, true},
        {"no number", [] { return std::wstring(L"abc"); }, launcher_role::parent, true},
        {"ended process",
         [] {
             // Adding and then removing a process yields an id that was valid once but has no
             // process behind it now.
             platform::DWORD gone = fake::add_process(own_image);
             fake::remove_process(gone);
             return std::to_wstring(gone);
         },
         launcher_role::parent, true},
        {"another executable",
         [] {
             // The other executable has to exist as a file, so that this row fails on the
             // comparison of two files. The missing file is a row of its own.
             fake::add_file(L"C:\\Other\\other.exe");
             return std::to_wstring(fake::add_process(L"C:\\Other\\other.exe"));
         },
         launcher_role::parent, true},
        {"executable deleted since the process started",
         [] { return std::to_wstring(fake::add_process(L"C:\\Old\\gone.exe")); }, launcher_role::parent, true},
        {"same executable", [] { return std::to_wstring(fake::add_process(own_image)); }, launcher_role::child, false},
        {"same executable in other letter case",
         [] { return std::to_wstring(fake::add_process(L"c:\\APPS\\tool.EXE")); }, launcher_role::child, false},
        // Only plain digits name the parent: any other spelling would name another directory.
        {"leading zero", [] { return L"0" + std::to_wstring(fake::add_process(own_image)); }, launcher_role::parent, true},
        {"leading blank", [] { return L" " + std::to_wstring(fake::add_process(own_image)); }, launcher_role::parent, true},
        {"plus sign", [] { return L"+" + std::to_wstring(fake::add_process(own_image)); }, launcher_role::parent, true},
        {"minus sign wrapping to the id",
         [] { return L"-" + std::to_wstring(4294967296ull - fake::add_process(own_image)); }, launcher_role::parent,
         true},
        // A child needs the parent's start time beside it.
        {"same executable without a start time", [] { return std::to_wstring(fake::add_process(own_image)); },
         launcher_role::parent, true, std::nullopt},
        {"same executable with an empty start time", [] { return std::to_wstring(fake::add_process(own_image)); },
         launcher_role::parent, true, L""},
    };
    for (const RoleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Must come before parent_value, which puts its processes into the system that SetUp
        // prepares.
        SetUp();
        std::optional<std::wstring> value = row.parent_value();
        if (value) fake::set_variable(L"ZABRIK_ONEFILE_PARENT", *value);
        if (row.start) fake::set_variable(L"ZABRIK_ONEFILE_START", *row.start);

        EXPECT_EQ(decide_role(), row.role);
        // For the empty row the variable still counts as present, so this also checks that an
        // empty value is left as it was and not tidied away.
        EXPECT_EQ(fake::has_variable(L"ZABRIK_ONEFILE_PARENT"), value.has_value() && !row.variables_removed);
        EXPECT_EQ(fake::has_variable(L"ZABRIK_ONEFILE_START"), row.start.has_value() && !row.variables_removed);
        if (row.variables_removed) {
            auto sets = fake::calls_named("SetEnvironmentVariableW");
            // Stops here if the count is wrong, since the next two lines index the calls. The
            // parent variable is removed first, then the start time.
            ASSERT_EQ(sets.size(), 2u);
            EXPECT_EQ(sets[0].text, L"ZABRIK_ONEFILE_PARENT=(removed)");
            EXPECT_EQ(sets[1].text, L"ZABRIK_ONEFILE_START=(removed)");
        } else {
            // Arranging through fake::set_variable isn't recorded as a call, so a count of zero
            // speaks for decide_role alone.
            EXPECT_EQ(fake::count_calls("SetEnvironmentVariableW"), 0u);
        }
        fake::HandleReport handles = fake::handle_report();
        EXPECT_EQ(handles.open, 0) << "the other process's handle is closed on every path";
        EXPECT_EQ(handles.closed_twice, 0);
    }
}

// The start time becomes part of a directory name, so text that is more than a number must be
// refused whole and not cut at the first odd character. Leading zeros pass here, as in 0042,
// though they are refused in the parent id.
TEST_F(LauncherMainTest, StartTimeIsTakenOnlyAsASigned64BitDecimalNumber) {
    // The accepted range is that of a signed 64-bit number: 9223372036854775807 and
    // -9223372036854775808 are its two ends, and the value one step beyond either end is refused.
    const struct {
        std::wstring start;
        bool usable;
    } values[] = {
        {L"123", true},
        {L"133590384000000000", true},
        {L"0042", true},
        {L"9223372036854775807", true},
        {L"-9223372036854775808", true},   // what the TIME key writes for the top half of 64 bits
        {L"9223372036854775808", false},
        {L"-9223372036854775809", false},
        {L"99999999999999999999999", false},
        {L"1\\..\\..\\Documents", false},
        {L"12abc", false},
        {L" 12", false},
        {L"12 ", false},
        {L"+12", false},
        {L"-", false},
        {L"\uff11\uff12", false},   // fullwidth digits
    };
    // Each value is tried in both roles, because an unusable start must be removed even when no
    // parent is named: a parent run would otherwise build its own directory name from it.
    for (bool named_parent : {false, true}) {
        for (const auto& v : values) {
            SCOPED_TRACE(narrow(v.start) + (named_parent ? " with a running parent" : " without a parent"));
            SetUp();
            if (named_parent) become_child_of_running_parent(v.start);
            else fake::set_variable(L"ZABRIK_ONEFILE_START", v.start);
            // A child needs both a running parent and a usable start. With either missing, the run
            // is a parent.
            launcher_role want = named_parent && v.usable ? launcher_role::child : launcher_role::parent;
            EXPECT_EQ(decide_role(), want);
            // A usable start survives without a parent too, and the parent run then keeps it for
            // its own directory name.
            EXPECT_EQ(fake::has_variable(L"ZABRIK_ONEFILE_START"), v.usable);
            EXPECT_EQ(fake::has_variable(L"ZABRIK_ONEFILE_PARENT"), named_parent && v.usable);
            EXPECT_EQ(fake::handle_report().open, 0);
        }
    }
}

// Environments and starts that once made the run use a directory that was not its own.
TEST_F(LauncherMainTest, OddEnvironmentsLeaveTheRunItsOwnDirectory) {
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::wstring argv0;
        std::function<void()> check;
    } rows[] = {
        {"a start time that climbs out of the temporary directory",
         [&] {
             fake::add_file(documents + L"\\precious.txt", "mine");
             fake::set_variable(L"ZABRIK_ONEFILE_START", L"1\\..\\..\\Documents");
         },
         L"tool",
         [&] {
             EXPECT_EQ(fake::list_tree(documents), std::vector<std::wstring>{documents + L"\\precious.txt"});
             EXPECT_EQ(fake::file_data(documents + L"\\precious.txt"), "mine");
         }},
        {"started by a bare name found on the PATH", [] { fake::settings().current_directory = L"C:\\Work"; },
         L"tool",
         [] {
             wchar_t expanded[4096];
             ASSERT_TRUE(expand_path_template(expanded, L"{PROGRAM_DIR}|{PROGRAM_BASE}|{PROGRAM}", 4096));
             EXPECT_EQ(narrow(expanded), "C:\\Apps|C:\\Apps\\tool|C:\\Apps\\tool.exe")
                 << "the module path, as the child's argv[0] gives it";
         }},
        {"a parent variable naming a process whose executable was deleted",
         [] {
             fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(fake::add_process(L"C:\\Old\\gone.exe")));
             fake::set_variable(L"ZABRIK_ONEFILE_START", L"555");
         },
         L"tool", [] {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        fake::set_payload(sample_payload());
        row.arrange();
        std::wstring target_seen;
        fake::settings().on_create_process = [&](fake::Process& child) {
            target_seen = target_directory();
            child.running = false;
            child.exit_code = 9;
        };
        fake::ProcessEnded ended = run({row.argv0});
        EXPECT_EQ(ended.status, 9) << "the run reaches its child";
        EXPECT_EQ(narrow(target_seen), narrow(fresh_target));
        EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_PARENT"), L"4242");
        EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_START"), L"133590384000000000");
        EXPECT_FALSE(fake::is_directory(fresh_target));
        row.check();
    }
}

// ---- Parent role ----------------------------------------------------------------------

TEST_F(LauncherMainTest, ParentUnpacksSetsTheProtocolRunsTheChildAndDeletesTheDirectory) {
    fake::set_payload(sample_payload());
    fake::settings().command_line = L"tool report.txt";
    std::vector<std::wstring> files_seen_by_child;
    std::wstring directory_seen_by_child, argv0_seen_by_child, parent_seen_by_child, start_seen_by_child;
    fake::settings().on_create_process = [&](fake::Process& child) {
        files_seen_by_child = fake::list_tree(fresh_target);
        directory_seen_by_child = fake::variable(L"ZABRIK_ONEFILE_DIRECTORY");
        argv0_seen_by_child = fake::variable(L"ZABRIK_ORIGINAL_ARGV0");
        parent_seen_by_child = fake::variable(L"ZABRIK_ONEFILE_PARENT");
        start_seen_by_child = fake::variable(L"ZABRIK_ONEFILE_START");
        child.running = false;
        child.exit_code = 3;
    };

    fake::ProcessEnded ended = run({L"tool", L"report.txt"});

    EXPECT_EQ(ended.status, 3) << "the child's exit code";
    EXPECT_EQ(files_seen_by_child,
              (std::vector<std::wstring>{fresh_target + L"\\.zabrik-onefile-run", fresh_target + L"\\app.dll",
                                         fresh_target + L"\\lib", fresh_target + L"\\lib\\data.bin"}))
        << "the payload's files and the run's mark";
    EXPECT_EQ(directory_seen_by_child, L"C:\\Apps");
    EXPECT_EQ(argv0_seen_by_child, L"tool") << "argv[0] unchanged, not resolved";
    EXPECT_EQ(parent_seen_by_child, L"4242");
    EXPECT_EQ(start_seen_by_child, L"133590384000000000");
    EXPECT_EQ(fake::last_create_process().command_line, L"C:\\Apps\\tool.exe report.txt");
    EXPECT_EQ(fake::last_create_process().application_name, own_image);
    EXPECT_FALSE(fake::is_directory(fresh_target)) << "deleted after the child ended";
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

TEST_F(LauncherMainTest, ParentStepsComeInTheirOrder) {
    fake::set_payload(sample_payload());
    run({L"tool"});
    std::vector<std::string> order;
    for (const fake::Call& c : fake::calls()) {
        const std::string& n = c.name;
        if (n == "GetCurrentProcessId" || n == "GetTempPathW" || n == "FindResourceA" || n == "SetConsoleCtrlHandler" ||
            n == "CreateDirectoryW" || n == "CreateProcessW" || n == "SetFileInformationByHandle") {
            if (order.empty() || order.back() != n) order.push_back(n);
        }
    }
    // The own identifier is formatted before the expansion asks for it again;
    // the splash is looked for once the payload is accepted; the run's mark
    // asks for the identifier once its folder is made, and the sweep expands
    // the template's folder once the child runs.
    EXPECT_EQ(order, (std::vector<std::string>{"GetCurrentProcessId", "GetTempPathW", "FindResourceA",
                                               "SetConsoleCtrlHandler", "FindResourceA", "CreateDirectoryW",
                                               "GetCurrentProcessId", "CreateDirectoryW", "CreateProcessW",
                                               "GetTempPathW", "SetFileInformationByHandle"}));
}

TEST_F(LauncherMainTest, ParentKeepsAnInheritedStartTimeWhenNoParentIsNamed) {
    fake::set_payload(sample_payload());
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"123");
    std::wstring target_seen;
    fake::settings().on_create_process = [&](fake::Process& child) {
        target_seen = target_directory();
        child.running = false;
        child.exit_code = 0;
    };
    EXPECT_EQ(run({L"tool"}).status, 0);
    EXPECT_EQ(target_seen, temp + L"\\onefile_4242_123");
}

// The counterpart of the previous test: the same start of 123 is dropped here because the parent
// beside it is malformed, and a fresh time takes its place.
TEST_F(LauncherMainTest, ParentReplacesAStaleParentAndStoresAFreshStartTime) {
    fake::set_payload(sample_payload());
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"12abc");
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"123");
    EXPECT_EQ(run({L"tool"}).status, 0);
    EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_PARENT"), L"4242");
    EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_START"), L"133590384000000000");
}

// The last backslash goes even at the root of a drive, so C:\tool.exe gives "C:" and not "C:\".
TEST_F(LauncherMainTest, DirectoryVariableIsTheExecutablesDirectoryWithoutItsBackslash) {
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"C:\\Apps\\tool.exe", L"C:\\Apps"},
        {L"C:\\tool.exe", L"C:"},
    };
    for (const auto& [image, directory] : rows) {
        SCOPED_TRACE(narrow(image));
        SetUp();
        fake::settings().own_image = image;
        // The changed image has to exist as a file as well, since SetUp registered only the usual
        // one.
        fake::add_file(image);
        fake::set_payload(sample_payload());
        run({L"tool"});
        EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_DIRECTORY"), directory);
    }
}

// ---- Child role -----------------------------------------------------------------------

TEST_F(LauncherMainTest, ChildLoadsTheModuleFromTheParentsDirectoryAndWritesNothing) {
    fake::set_payload(sample_payload());
    platform::DWORD parent = become_child_of_running_parent(L"777");
    // The same name pattern as fresh_target, but with the parent's id and start. Both sides must
    // build it alike, or the child would look where nothing was unpacked.
    std::wstring module = temp + L"\\onefile_" + std::to_wstring(parent) + L"_777\\app.dll";
    fake::add_module(module, "run_code", reinterpret_cast<void*>(&recording_run_code));
    application_result = 42;

    // The blank and the wildcard check that arguments reach the entry point one for one, neither
    // split again nor expanded.
    fake::ProcessEnded ended = run({L"C:\\Apps\\tool.exe", L"a b", L"*.txt"});

    EXPECT_EQ(ended.status, 42);
    EXPECT_EQ(received_count, 3);
    EXPECT_EQ(received_arguments, (std::vector<std::wstring>{L"C:\\Apps\\tool.exe", L"a b", L"*.txt"}));
    EXPECT_EQ(fake::calls_named("LoadLibraryExW").at(0).text, module);
    // These calls belong to the parent's steps. A child that made one of them could alter a
    // directory or an environment that isn't its own to set up.
    for (const char* forbidden : {"CreateDirectoryW", "WriteFile", "CreateProcessW", "SetConsoleCtrlHandler",
                                  "SetEnvironmentVariableW", "SetFileInformationByHandle"})
        EXPECT_EQ(fake::count_calls(forbidden), 0u) << forbidden;
    EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_PARENT"), std::to_wstring(parent));
}

// A process that removed only the start time: the named parent is stale, so
// the run is a parent of its own and never loads from another's directory.
TEST_F(LauncherMainTest, NamedParentWithoutAStartTimeMakesARunOfItsOwn) {
    fake::set_payload(sample_payload());
    platform::DWORD parent = fake::add_process(own_image);
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(parent));
    // The path that would result from joining the named parent's id to the fresh start time. A
    // module is planted there, so that loading from it or deleting it would be noticed.
    std::wstring others = temp + L"\\onefile_" + std::to_wstring(parent) + L"_133590384000000000";
    fake::add_file(others + L"\\app.dll", "the other run's module");
    EXPECT_EQ(run({L"tool"}).status, 0) << fake::standard_error();
    EXPECT_EQ(fake::count_calls("LoadLibraryExW"), 0u) << "no module loaded in this process";
    // Exactly one process was started, which together with the absence of a module load shows the
    // complete parent role.
    EXPECT_EQ(fake::started_processes().size(), 1u) << "it ran a child of its own";
    EXPECT_EQ(fake::file_data(others + L"\\app.dll"), "the other run's module");
    EXPECT_FALSE(fake::is_directory(fresh_target)) << "its own directory is gone";
}

TEST_F(LauncherMainTest, ChildWithAnEmptyPayloadFailsWithoutTakingUpTheParentsSteps) {
    // A payload with a valid header and no entries, unlike the missing resource in the failure
    // table, which ends earlier with the header message.
    fake::set_payload(encode_payload({}));
    become_child_of_running_parent(L"1");
    fake::ProcessEnded ended = run({L"tool"});
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(),
              "Error, load DLL. ([Error 2] The system cannot find the file specified.\r\n)\n");
    for (const char* forbidden : {"CreateDirectoryW", "WriteFile", "CreateProcessW", "SetEnvironmentVariableW"})
        EXPECT_EQ(fake::count_calls(forbidden), 0u) << forbidden;
    // The recorded number is the creation disposition. OPEN_EXISTING can't create a file, so such
    // opens don't break the rule that a child writes nothing.
    for (const fake::Call& open : fake::calls_named("CreateFileW"))
        EXPECT_EQ(open.number, platform::OPEN_EXISTING) << "only opened to resolve executable paths";
}

// ---- Every failure: its one line, its stream, its ending ---------------------------------

struct FailureRow {
    const char* name;
    // Takes the fixture because the lambdas capture nothing, and the child rows need its
    // become_child_of_running_parent.
    std::function<void(LauncherMainTest&)> arrange;
    // The whole expected text of the stream, with "" for silence. A message on the wrong stream
    // therefore fails both comparisons.
    const char* standard_output;
    const char* standard_error;
    // Tells exit from abort, which the status alone would not explain.
    fake::ProcessEnded::Kind kind;
    int status;
    bool written_then_deleted;   // otherwise nothing was written
};

// The dialog's form of a line: without its line break, and the system
// text's own break left out, so the parenthesis closes on its line.
std::wstring dialog_form(const std::string& line) {
    std::string text = line;
    if (std::size_t inner = text.find("\r\n)"); inner != std::string::npos) text.erase(inner, 2);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return widen(text);
}

TEST_F(LauncherMainTest, EveryFailureEndsWithItsLineStreamAndStatus) {
    const std::string target = narrow(fresh_target);
    const std::string open_failure = "Error, failed to open '" + target + "\\app.dll' for writing.\n";
    const FailureRow rows[] = {
        {"template cannot be expanded",
         [](LauncherMainTest&) {
             fake::settings().temp_path = L"C:\\" + std::wstring(4090, L't') + L"\\";
             fake::set_payload(sample_payload());
         },
         "", "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n", fake::ProcessEnded::aborted,
         platform::abnormal_termination_status, false},
        {"handler cannot be registered",
         [](LauncherMainTest&) {
             fake::set_payload(sample_payload());
             fake::fail_call("SetConsoleCtrlHandler", 1, platform::ERROR_INVALID_PARAMETER);
         },
         "Error, failed to register signal handler.\n", "", fake::ProcessEnded::exit_called, 2, false},
        {"no payload resource", [](LauncherMainTest&) {}, "Error, couldn't find attached data header.\n", "",
         fake::ProcessEnded::exit_called, 2, false},
        {"foreign header", [](LauncherMainTest&) { fake::set_payload("MZX\0\0"); },
         "Error, couldn't find attached data header.\n", "", fake::ProcessEnded::exit_called, 2, false},
        {"child without payload",
         [](LauncherMainTest& t) { t.become_child_of_running_parent(L"1"); },
         "Error, couldn't find attached data header.\n", "", fake::ProcessEnded::exit_called, 2, false},
        {"file cannot be created",
         [](LauncherMainTest&) {
             fake::set_payload(sample_payload());
             // After the target's identity and the run's mark, made and held.
             fake::fail_call("CreateFileW", 4, platform::ERROR_ACCESS_DENIED);
         },
         "", open_failure.c_str(), fake::ProcessEnded::exit_called, 2, true},
        {"child line that outgrows its buffer once the module path replaces argv[0]",
         [](LauncherMainTest&) {
             fake::set_payload(sample_payload());
             fake::settings().command_line = L"t " + std::wstring(32767 - 2, L'a');
         },
         "", "", fake::ProcessEnded::aborted, platform::abnormal_termination_status, false},
        {"write fails",
         [](LauncherMainTest&) {
             fake::set_payload(sample_payload());
             fake::fail_call("WriteFile", 2, platform::ERROR_DISK_FULL);
         },
         "", "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the disk.\r\n)\n",
         fake::ProcessEnded::exit_called, 2, true},
        {"child cannot be started",
         [](LauncherMainTest&) {
             fake::set_payload(sample_payload());
             fake::fail_call("CreateProcessW", 1, platform::ERROR_FILE_NOT_FOUND);
         },
         "", "Error, couldn't launch child ([Error 2] The system cannot find the file specified.\r\n)\n",
         fake::ProcessEnded::exit_called, 2, true},
        {"module cannot be loaded",
         [](LauncherMainTest& t) {
             fake::set_payload(sample_payload());
             t.become_child_of_running_parent(L"1");
         },
         "", "Error, load DLL. ([Error 126] The specified module could not be found.\r\n)\n",
         fake::ProcessEnded::exit_called, 2, false},
    };
    // Started as Explorer starts a program, without standard handles, each
    // run ends the same, with its line shown in one dialog once the run's
    // files are gone; with the handles, no dialog.
    for (const FailureRow& row : rows) {
        for (bool handles : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (handles ? "" : ", without standard handles"));
            SetUp();
            if (!handles) {
                fake::settings().standard_output = fake::StandardHandle::none;
                fake::settings().standard_error = fake::StandardHandle::none;
            }
            row.arrange(*this);
            fake::ProcessEnded ended = run({L"tool"});
            EXPECT_EQ(ended.kind, row.kind);
            EXPECT_EQ(ended.status, row.status);
            EXPECT_EQ(fake::standard_output(), row.standard_output);
            EXPECT_EQ(fake::standard_error(), row.standard_error);
            std::string line = std::string(row.standard_output) + row.standard_error;
            std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
            ASSERT_EQ(boxes.size(), handles || line.empty() ? 0u : 1u) << "a fatal stop has no line to show";
            if (!boxes.empty()) {
                EXPECT_EQ(boxes[0].text, dialog_form(line));
                EXPECT_EQ(boxes[0].caption, product_setting);
                EXPECT_EQ(boxes[0].type, platform::MB_OK | platform::MB_ICONERROR | platform::MB_SETFOREGROUND);
            }
            EXPECT_FALSE(fake::is_directory(fresh_target)) << "nothing the run wrote is left";
            if (!row.written_then_deleted) {
                EXPECT_EQ(fake::count_calls("CreateDirectoryW"), 0u);
                EXPECT_EQ(fake::count_calls("DeleteFileW") + fake::count_calls("RemoveDirectoryW"), 0u);
                continue;
            }
            EXPECT_GE(fake::count_calls("WriteFile") + fake::count_calls("CreateDirectoryW"), 1u);
            // The report comes after the deletion and is the last thing the
            // process does; the process ends once the dialog is answered.
            std::vector<std::string> order = {"deletion", "fprintf_stderr", "exit"};
            if (!handles) order.insert(order.begin() + 2, "MessageBoxW");
            EXPECT_EQ(deletion_report_order(), order);
        }
    }
}

TEST_F(LauncherMainTest, MissingEntryPointInTheChild) {
    fake::set_payload(sample_payload());
    platform::DWORD parent = become_child_of_running_parent(L"5");
    // The module loads, but it exports another name, so only the lookup of run_code fails. That
    // message goes to standard output, while a failed load reports on standard error.
    fake::add_module(temp + L"\\onefile_" + std::to_wstring(parent) + L"_5\\app.dll", "not_run_code",
                     reinterpret_cast<void*>(&recording_run_code));
    fake::ProcessEnded ended = run({L"tool"});
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_output(), "Error, DLL entry point not found.\n");
    EXPECT_EQ(fake::standard_error(), "");
}

}  // namespace
