// Faults by count across whole runs. Each scenario is run once as it is, and
// the platform calls it makes are counted by kind; then every call kind is
// failed in turn at each of its occurrences, once and from then on, the run
// is repeated from scratch, and its end is compared with the row of the
// table below for that kind: the line and its stream, the status or the
// abnormal termination, and what is left on disk. A call kind without a row
// fails the sweep, so that no new platform call goes untested.
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "settings/splash_resource.h"

#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::DWORD;

const std::wstring own_image = L"C:\\Apps\\tool.exe";
const std::wstring other_image = L"C:\\Other\\other.exe";
const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";

// What the child receives for the launcher's line tool "two words" "" last.
const std::wstring child_line = L"C:\\Apps\\tool.exe \"two words\" \"\" last";

// Data whose bytes depend on their offset, so that a chunk written twice,
// skipped or shifted does not compare equal.
std::string patterned(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return data;
}

// Top-level files first, subdirectories after; a file of three chunks, an
// empty marker, and a marker three levels down whose directories the chain
// has to make.
const std::vector<payload_entry>& entries() {
    static const std::vector<payload_entry> list = {
        {u"app.dll", "MZ application"},
        {u"big.bin", patterned(2 * 32768 + 4464)},
        {u"lib\\a.dll", "a"},
        {u"lib\\plugins\\p.dll", "plug-in"},
        {u"lib\\deep\\er\\x\\.keep_dir.txt", ""},
    };
    return list;
}

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Every path that unpacking makes below target: the files with their data,
// the directories with none.
std::map<std::wstring, std::optional<std::string>> full_tree(const std::wstring& target) {
    std::map<std::wstring, std::optional<std::string>> tree;
    for (const payload_entry& e : entries()) {
        std::wstring name = wide(e.name);
        for (std::size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
            tree[target + L"\\" + name.substr(0, at)] = std::nullopt;
        tree[target + L"\\" + name] = e.data;
    }
    return tree;
}

// The run's mark at the top of a fresh run's folder: made unless a fault
// keeps it from being made, and then the run goes on without it.
const std::wstring run_mark = L"\\.zabrik-onefile-run";

bool is_run_mark(const std::wstring& path, const std::wstring& root) { return path == root + run_mark; }

// What unpacking made below root, the run's mark aside.
std::map<std::wstring, std::optional<std::string>> tree_on_disk(const std::wstring& root) {
    std::map<std::wstring, std::optional<std::string>> tree;
    for (const std::wstring& path : fake::list_tree(root))
        if (!is_run_mark(path, root))
            tree[path] = fake::is_directory(path) ? std::nullopt : std::optional<std::string>(fake::file_data(path));
    return tree;
}

// The run's own record of the child it started: what the child found.
bool child_was_started = false;
std::wstring directory_seen_by_child;
std::map<std::wstring, std::optional<std::string>> tree_seen_by_child;
bool mark_seen_by_child = false;

void record_what_the_child_finds() {
    child_was_started = true;
    directory_seen_by_child = target_directory();
    tree_seen_by_child = tree_on_disk(target_directory());
    mark_seen_by_child = fake::is_file(std::wstring(target_directory()) + run_mark);
}

// The application's entry in the child scenario.
constexpr int run_code_result = 9;
int application_run_code(int, wchar_t**) { return run_code_result; }

// The exit code with which a started child ends by itself.
constexpr DWORD child_exit_code = 7;

// ---- Scenarios -----------------------------------------------------------------------

struct Scenario {
    const char* name;
    launcher_role role;           // the role the instance takes when nothing fails
    void (*arrange)();            // after the common arrangement
    int status;                   // the run's result when nothing fails
    int cleanup_runs;             // cleanups that delete the target: the main thread's, or a handler's
    bool stopped = false;         // a console event stops the run, and the default handling ends it
    bool compressed = false;      // the payload in the compressed form: its entries decoded while written
};

void child_ends_at_once() {
    fake::settings().on_create_process = [](fake::Process& child) {
        record_what_the_child_finds();
        child.running = false;
        child.exit_code = child_exit_code;
    };
}

void arrange_fresh_parent() { child_ends_at_once(); }

// The temporary folder is not there yet: the target's chain makes it, and
// the refusal of the target asks for the profile folder.
void arrange_missing_temporary_folder() {
    child_ends_at_once();
    fake::settings().temp_path = temp + L"\\new\\";
}

void arrange_stale_parent() {
    child_ends_at_once();
    fake::add_file(other_image, "MZ other");
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(fake::add_process(other_image)));
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"123");
}

// Ctrl+C arrives while the main thread is about to wait for the child, a
// child that would only end by itself after 10000 ms.
void arrange_console_event() {
    fake::settings().on_create_process = [](fake::Process& child) {
        record_what_the_child_finds();
        child.running = true;
        child.ends_on_schedule = true;
        child.ends_at_ms = 10000;
        child.exit_when_done = child_exit_code;
    };
    fake::before_call("WaitForSingleObject", 1, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
}

std::wstring parents_directory;

// A running instance of the same executable named this one its child and
// unpacked everything; a child that this instance starts, should it take
// the parent role after all, ends at once.
void arrange_child() {
    child_ends_at_once();
    DWORD parent = fake::add_process(own_image);
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(parent));
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"777");
    parents_directory = temp + L"\\onefile_" + std::to_wstring(parent) + L"_777";
    for (const auto& [path, data] : full_tree(parents_directory)) {
        if (data) fake::add_file(path, *data);
        else fake::add_directory(path);
    }
    fake::add_module(parents_directory + L"\\app.dll", "run_code", reinterpret_cast<void*>(&application_run_code));
}

const Scenario fresh_parent{"parent", launcher_role::parent, arrange_fresh_parent, child_exit_code, 1};
const Scenario stale_parent{"parent after a stale parent value", launcher_role::parent, arrange_stale_parent,
                            child_exit_code, 1};
const Scenario missing_temporary_folder{"parent whose temporary folder is not there yet", launcher_role::parent,
                                        arrange_missing_temporary_folder, child_exit_code, 1};
const Scenario console_event{"parent with Ctrl+C while the child runs", launcher_role::parent, arrange_console_event,
                             static_cast<int>(platform::STATUS_CONTROL_C_EXIT), 1, true};
const Scenario child_instance{"child", launcher_role::child, arrange_child, run_code_result, 1};
const Scenario compressed_parent{"parent of a compressed payload", launcher_role::parent, arrange_fresh_parent,
                                 child_exit_code, 1, false, true};

const Scenario* const all_scenarios[] = {&fresh_parent, &stale_parent, &missing_temporary_folder, &console_event,
                                         &child_instance, &compressed_parent};

// ---- Outcomes --------------------------------------------------------------------------

enum class Ending { completes, exits_with_2, abnormal, stopped };
enum class Stream { none, standard_output, standard_error };
enum class Disk {
    absent,              // nothing on disk changed
    kept,                // the target directory stays, partly written
    deleted,             // the target directory was deleted at the end
    left_after_cleanup,  // the cleanup gave up after 21 attempts and 20 pauses
    removed_before_report,  // a failure after writing began: nothing is left, and the line follows the deletion
    deleted_or_left,     // deleted, or left after the cleanup gave up
    left_unproven,       // a directory whose identity is not proven stays, with what is in it
};

struct Outcome {
    Ending ending = Ending::completes;
    int status = 0;
    Stream stream = Stream::none;
    std::string line;                    // the whole text, or a system-error line's message
    std::optional<DWORD> system_error;   // a system-error line's code
    Disk disk = Disk::deleted;
    std::optional<launcher_role> role;   // when it is not the scenario's
    std::optional<std::wstring> target;  // when the row names the target directory
    bool child_ran = false;              // a failure after the child was started and resumed
};

Outcome completes_with(int status, Disk disk) {
    Outcome o;
    o.status = status;
    o.disk = disk;
    return o;
}

Outcome exits_with_line(Stream stream, std::string line, Disk disk) {
    Outcome o;
    o.ending = Ending::exits_with_2;
    o.status = 2;
    o.stream = stream;
    o.line = std::move(line);
    o.disk = disk;
    return o;
}

Outcome plain_line(std::string line, Disk disk) { return exits_with_line(Stream::standard_output, line + "\n", disk); }

Outcome system_error_line(std::string message, DWORD code, Disk disk) {
    Outcome o = exits_with_line(Stream::standard_error, std::move(message), disk);
    o.system_error = code;
    return o;
}

Outcome fatal_stop(Disk disk) {
    Outcome o;
    o.ending = Ending::abnormal;
    o.status = platform::abnormal_termination_status;
    o.disk = disk;
    return o;
}

Outcome expansion_failure(const std::string& template_text, Disk disk) {
    Outcome o = fatal_stop(disk);
    o.stream = Stream::standard_error;
    o.line = "Error, couldn't runtime expand spec '" + template_text + "'.\n";
    return o;
}

// A scenario's end when nothing fails: a parent deletes its target at the
// end, a child writes nothing; a stopped run ends as the default handling
// ends it, whatever the child's code.
Outcome normal_end(const Scenario& s) {
    Outcome o = completes_with(s.status, s.role == launcher_role::child ? Disk::absent : Disk::deleted);
    if (s.stopped) o.ending = Ending::stopped;
    return o;
}

// A run that reaches its end with the status, or is stopped before.
Outcome ends_with(const Scenario& s, int status) {
    if (s.stopped) return normal_end(s);
    return completes_with(status, Disk::deleted);
}

const char header_missing[] = "Error, couldn't find attached data header.";

// The system's English texts for the codes these runs report.
std::string system_text(DWORD code) {
    switch (code) {
        case platform::ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.\r\n";
        case platform::ERROR_ACCESS_DENIED: return "Access is denied.\r\n";
        case platform::ERROR_INVALID_HANDLE: return "The handle is invalid.\r\n";
        case platform::ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.\r\n";
        case platform::ERROR_DISK_FULL: return "There is not enough space on the disk.\r\n";
        case platform::ERROR_MOD_NOT_FOUND: return "The specified module could not be found.\r\n";
    }
    ADD_FAILURE() << "no system text known for code " << code;
    return "";
}

// The text the outcome's stream must hold; without a system text when
// FormatMessageA failed.
std::string expected_text(const Outcome& o, bool without_system_text) {
    if (!o.system_error) return o.line;
    return o.line + " ([Error " + std::to_string(static_cast<std::int32_t>(*o.system_error)) + "] " +
           (without_system_text ? std::string("unknown error") : system_text(*o.system_error)) + ")\n";
}

// ---- What a row knows about the fault ----------------------------------------------------

// A path the launcher handed to the system, as its messages show it: without
// the \\?\ prefix that lifts the path limits.
std::wstring plain(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path; }

bool names_run_mark(const fake::Call& c) {
    return c.name == "CreateFileW" && c.text.size() > run_mark.size() &&
           c.text.compare(c.text.size() - run_mark.size(), run_mark.size(), run_mark) == 0;
}

bool makes_run_mark(const fake::Call& c) { return names_run_mark(c) && c.number == platform::CREATE_NEW; }

bool opens_for_unpacking(const fake::Call& c) {
    return c.name == "CreateFileW" && (c.number == platform::CREATE_ALWAYS || c.number == platform::CREATE_NEW) &&
           !makes_run_mark(c);
}

struct FaultContext {
    const Scenario& scenario;
    const std::vector<fake::Call>& recorded;   // the calls of the run without faults
    std::wstring recorded_target;              // its target directory
    std::string kind;
    int nth;
    bool persistent;
    std::vector<std::size_t> occurrences;      // indices in recorded of each call of kind

    std::size_t failing_index() const { return occurrences[static_cast<std::size_t>(nth - 1)]; }
    const fake::Call& failing() const { return recorded[failing_index()]; }

    // The earliest recorded call that the fault hits and that pred accepts.
    std::optional<std::size_t> first_hit(const std::function<bool(std::size_t)>& pred) const {
        for (std::size_t k = static_cast<std::size_t>(nth - 1); k < occurrences.size(); ++k) {
            if (pred(occurrences[k])) return occurrences[k];
            if (!persistent) break;
        }
        return std::nullopt;
    }
    bool hits(const std::function<bool(std::size_t)>& pred) const { return first_hit(pred).has_value(); }

    bool before_first(std::size_t index, const char* name) const {
        for (std::size_t i = 0; i < index; ++i)
            if (recorded[i].name == name) return false;
        return true;
    }
    // Whether the run has made a directory or file by the time it reaches index.
    bool written_before(std::size_t index) const {
        return !before_first(index, "CreateDirectoryW");
    }
    Disk disk_at(std::size_t index) const { return written_before(index) ? Disk::kept : Disk::absent; }

    std::optional<std::size_t> next_after(std::size_t index, const std::function<bool(const fake::Call&)>& pred) const {
        for (std::size_t i = index + 1; i < recorded.size(); ++i)
            if (pred(recorded[i])) return i;
        return std::nullopt;
    }

    // The run's end when the failure changes nothing.
    Outcome normal() const { return normal_end(scenario); }
    // The child instance takes the parent role after all: it unpacks anew,
    // runs its own child and deletes its own target.
    Outcome turned_parent() const {
        Outcome o = completes_with(static_cast<int>(child_exit_code), Disk::deleted);
        o.role = launcher_role::parent;
        return o;
    }
};

// The child's reads of its environment: in the role check a value that cannot
// be read means no parent; in the expansion it means a directory other than
// the parent's, which holds no module to load.
// ZABRIK_ONEFILE_START, read in the role check after the other process was
// asked, counts as unset then, which no child accepts.
Outcome environment_value_missing(const FaultContext& c) {
    if (c.scenario.role == launcher_role::parent) return c.normal();
    std::size_t failing = c.failing_index();
    if (c.before_first(failing, "GetTempPathW")) return c.turned_parent();
    return system_error_line("Error, load DLL.", platform::ERROR_MOD_NOT_FOUND, Disk::absent);
}

// A directory that cannot be made. Once, it is made by the attempt after the
// chain of its parents, unless the failing call is that last attempt;
// from then on, the next file cannot be opened.
Outcome directory_not_made(const FaultContext& c) {
    const fake::Call& failing = c.failing();
    bool last_attempt = false;
    for (std::size_t i = 0; i < c.failing_index(); ++i)
        if (c.recorded[i].name == "CreateDirectoryW" && c.recorded[i].text == failing.text) last_attempt = true;
    if (!c.persistent && !last_attempt) return c.normal();
    // The target is made before the run's mark, and the unpacking tries
    // again: a single failure leaves the run without its mark only.
    if (!c.persistent && plain(failing.text) == c.recorded_target) return c.normal();
    std::optional<std::size_t> file = c.next_after(c.failing_index(), opens_for_unpacking);
    if (!file) {
        ADD_FAILURE() << "no file is opened after the directory " << narrow(failing.text);
        return c.normal();
    }
    return exits_with_line(Stream::standard_error,
                           "Error, failed to open '" + narrow(plain(c.recorded[*file].text)) + "' for writing.\n",
                           Disk::removed_before_report);
}

// A delete or listing call of the cleanup. Once, the next attempt deletes
// what it left; from then on, whether anything stays depends on the call
// that fails.
Outcome cleanup_call_failed(const FaultContext& c) {
    Outcome o = c.normal();
    if (c.persistent) o.disk = Disk::deleted_or_left;
    return o;
}

// ---- The table -----------------------------------------------------------------------------

struct Row {
    const char* call;
    DWORD error;   // the code the failing call leaves for GetLastError
    std::function<Outcome(const FaultContext&)> expect;
    // Optional checks of what the row says beyond the outcome.
    std::function<void(const FaultContext&)> also;
};

const std::vector<Row>& rows() {
    using F = const FaultContext&;
    static const std::vector<Row> table = {
        // Environment (a value that cannot be read counts as unset; a set is not checked).
        {"GetEnvironmentVariableW", platform::ERROR_ENVVAR_NOT_FOUND, environment_value_missing, {}},
        {"_wcsdup", platform::ERROR_NOT_ENOUGH_MEMORY,
         [](F c) {
             // From then on no made directory is recorded, so each stays.
             auto unrecorded = [&](Outcome o) {
                 if (c.persistent && o.disk == Disk::deleted) o.disk = Disk::left_unproven;
                 return o;
             };
             // The other copies are the cache's of directories known to exist, which only spares calls.
             if (c.failing_index() > 0 && c.recorded[c.failing_index() - 1].name == "GetEnvironmentVariableW")
                 return unrecorded(environment_value_missing(c));
             // The record of a made directory: without it the directory stays.
             if (c.failing_index() > 0 && c.recorded[c.failing_index() - 1].name == "malloc") {
                 Outcome o = c.normal();
                 o.disk = Disk::left_unproven;
                 return o;
             }
             return unrecorded(c.normal());
         },
         {}},
        {"SetEnvironmentVariableW", platform::ERROR_NOT_ENOUGH_MEMORY, [](F c) { return c.normal(); }, {}},
        {"mbstowcs", platform::ERROR_INVALID_PARAMETER, [](F c) { return fatal_stop(c.disk_at(c.failing_index())); },
         {}},

        // The role check: a process that cannot be asked is no parent, nor
        // is one whose executable cannot be opened for normalisation; the
        // launcher's own executable that cannot be opened is a fatal stop.
        {"OpenProcess", platform::ERROR_ACCESS_DENIED,
         [](F c) { return c.scenario.role == launcher_role::child ? c.turned_parent() : c.normal(); }, {}},
        {"K32GetModuleFileNameExW", platform::ERROR_ACCESS_DENIED,
         [](F c) { return c.scenario.role == launcher_role::child ? c.turned_parent() : c.normal(); }, {}},
        {"CreateFileW", platform::ERROR_ACCESS_DENIED,
         [](F c) {
             const fake::Call& f = c.failing();
             // The child's hold of its parent's mark: without it the child
             // runs on.
             if (c.scenario.role == launcher_role::child && names_run_mark(f)) return c.normal();
             // Opening a made directory for its identity, or anything the
             // cleanup enters or deletes: what cannot be opened stays.
             if (f.number == platform::OPEN_EXISTING && f.text.rfind(L"\\\\?\\", 0) == 0) {
                 std::optional<std::size_t> file = c.next_after(c.failing_index(), opens_for_unpacking);
                 if (c.persistent && file)
                     return exits_with_line(Stream::standard_error,
                                            "Error, failed to open '" + narrow(plain(c.recorded[*file].text)) +
                                                "' for writing.\n",
                                            Disk::left_unproven);
                 Outcome o = c.normal();
                 o.disk = Disk::left_unproven;
                 return o;
             }
             if (f.number == platform::OPEN_EXISTING) {
                 bool other_process = c.before_first(c.failing_index(), "GetModuleFileNameW");
                 if (!other_process) return fatal_stop(Disk::absent);
                 bool child = c.scenario.role == launcher_role::child;
                 if (!c.persistent) return child ? c.turned_parent() : c.normal();
                 // As a parent it then cannot open the first file that it unpacks.
                 std::wstring target = child ? temp + L"\\onefile_4242_133590384000000000" : c.recorded_target;
                 // Nor can its cleanup open what it would delete.
                 Outcome o = exits_with_line(Stream::standard_error,
                                             "Error, failed to open '" + narrow(target + L"\\" + wide(entries()[0].name)) +
                                                 "' for writing.\n",
                                             Disk::left_unproven);
                 if (child) {
                     o.role = launcher_role::parent;
                     o.target = target;
                 }
                 return o;
             }
             // The run's mark that cannot be made is none; from then on the
             // first file cannot be opened either.
             if (makes_run_mark(f)) {
                 std::optional<std::size_t> file = c.next_after(c.failing_index(), opens_for_unpacking);
                 if (!c.persistent || !file) return c.normal();
                 return exits_with_line(Stream::standard_error,
                                        "Error, failed to open '" + narrow(plain(c.recorded[*file].text)) +
                                            "' for writing.\n",
                                        Disk::left_unproven);
             }
             // From then on the cleanup cannot open what it would delete either.
             return exits_with_line(Stream::standard_error, "Error, failed to open '" + narrow(plain(f.text)) + "' for writing.\n",
                                    c.persistent ? Disk::left_unproven : Disk::removed_before_report);
         },
         {}},
        {"GetModuleHandleA", platform::ERROR_MOD_NOT_FOUND, [](F c) { return c.normal(); }, {}},
        {"GetFinalPathNameByHandleW", platform::ERROR_NOT_ENOUGH_MEMORY, [](F c) { return c.normal(); }, {}},
        {"GetShortPathNameW", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        // The record of a directory just made: without it the directory stays.
        {"malloc", platform::ERROR_NOT_ENOUGH_MEMORY,
         [](F c) {
             if (c.failing_index() > 0 && c.recorded[c.failing_index() - 1].name == "CreateDirectoryW") {
                 Outcome o = c.normal();
                 o.disk = Disk::left_unproven;
                 return o;
             }
             return fatal_stop(c.disk_at(c.failing_index()));
         },
         {}},
        // The resolved path (asked for before the payload) and the child's
        // image path are needed; the plain one only names ZABRIK_ONEFILE_DIRECTORY.
        {"GetModuleFileNameW", platform::ERROR_NOT_ENOUGH_MEMORY,
         [](F c) {
             auto needed = c.first_hit([&](std::size_t i) {
                 return c.recorded[i].number == 4096 || c.before_first(i, "FindResourceA");
             });
             return needed ? fatal_stop(c.disk_at(*needed)) : c.normal();
         },
         {}},

        // The directory template: no temporary directory leaves TEMP empty.
        {"GetTempPathW", platform::ERROR_PATH_NOT_FOUND,
         [](F c) {
             // The sweep's, once the child runs: it sweeps nothing then.
             if (!c.before_first(c.failing_index(), "CreateProcessW")) return c.normal();
             if (c.scenario.role == launcher_role::child)
                 return system_error_line("Error, load DLL.", platform::ERROR_MOD_NOT_FOUND, Disk::absent);
             Outcome o = c.normal();
             o.target = L"\\onefile_4242_133590384000000000";
             return o;
         },
         {}},
        {"SHGetFolderPathW", platform::ERROR_PATH_NOT_FOUND, [](F) { return expansion_failure("{HOME}", Disk::absent); },
         {}},

        // The payload and the handler, before anything is written.
        // The splash's lookup comes after the payload's: without it the run has no splash.
        {"FindResourceA", platform::ERROR_RESOURCE_NAME_NOT_FOUND,
         [](F c) {
             return c.failing().number == splash_resource_id ? c.normal() : plain_line(header_missing, Disk::absent);
         },
         {}},
        {"LoadResource", platform::ERROR_NOT_ENOUGH_MEMORY, [](F) { return plain_line(header_missing, Disk::absent); }, {}},
        {"LockResource", platform::ERROR_NOT_ENOUGH_MEMORY, [](F) { return plain_line(header_missing, Disk::absent); }, {}},
        {"SizeofResource", platform::ERROR_NOT_ENOUGH_MEMORY, [](F) { return plain_line(header_missing, Disk::absent); },
         {}},
        {"SetConsoleCtrlHandler", platform::ERROR_INVALID_PARAMETER,
         [](F) { return plain_line("Error, failed to register signal handler.", Disk::absent); }, {}},

        // Unpacking.
        {"CreateDirectoryW", platform::ERROR_ACCESS_DENIED, directory_not_made, {}},
        {"WriteFile", platform::ERROR_DISK_FULL,
         [](F c) {
             // The run's mark that cannot be written is deleted, and the run
             // goes on without it.
             if (!c.persistent && c.failing_index() > 0 && makes_run_mark(c.recorded[c.failing_index() - 1]))
                 return c.normal();
             return system_error_line("Error, couldn't unpack file to target path.", platform::ERROR_DISK_FULL,
                                      Disk::removed_before_report);
         },
         {}},
        // Not examined; the double keeps a file whose close failed open, and
        // such a file holds back every delete attempt, as a delete pending on
        // it holds back its folder's.
        {"CloseHandle", platform::ERROR_INVALID_HANDLE,
         [](F c) {
             Outcome o = c.normal();
             bool unpacked_file = c.hits([&](std::size_t i) {
                 return i > 0 && (c.recorded[i - 1].name == "WriteFile" || opens_for_unpacking(c.recorded[i - 1]));
             });
             if (unpacked_file) o.disk = Disk::left_after_cleanup;
             // A handle of the cleanup's own that does not close keeps its
             // delete pending until the process ends, and the folder above
             // it cannot go meanwhile.
             else if (c.scenario.role == launcher_role::parent) o.disk = Disk::deleted_or_left;
             // A folder above the target that the run made goes only when it
             // is empty, at once or never: the target, pending, is still in it.
             if (&c.scenario == &missing_temporary_folder && !unpacked_file) o.disk = Disk::left_unproven;
             return o;
         },
         {}},

        // The child: its line, its start, its end.
        {"GetStdHandle", platform::ERROR_INVALID_HANDLE, [](F c) { return c.normal(); },
         [](F c) {
             // Whatever comes back is passed on untested.
             const platform::STARTUPINFOW& s = fake::last_create_process().startup;
             const std::pair<DWORD, platform::HANDLE> slots[] = {{platform::STD_INPUT_HANDLE, s.hStdInput},
                                                                 {platform::STD_OUTPUT_HANDLE, s.hStdOutput},
                                                                 {platform::STD_ERROR_HANDLE, s.hStdError}};
             for (const auto& slot : slots) {
                 DWORD which = slot.first;
                 bool failed = c.hits([&](std::size_t i) { return c.recorded[i].number == which; });
                 EXPECT_EQ(slot.second == platform::INVALID_HANDLE_VALUE, failed) << "standard handle " << which;
             }
         }},
        {"CreateProcessW", platform::ERROR_NOT_ENOUGH_MEMORY,
         [](F) {
             return system_error_line("Error, couldn't launch child", platform::ERROR_NOT_ENOUGH_MEMORY,
                                      Disk::removed_before_report);
         },
         {}},
        // The wait for the child's end: without it the run fails, the child
        // ended and the directory deleted first; a run stopped meanwhile
        // ends as the stop ends it. A stop's timed wait that fails only ends
        // the child at once.
        {"WaitForSingleObject", platform::ERROR_INVALID_HANDLE,
         [](F c) {
             if (c.failing().number != platform::INFINITE || c.scenario.stopped) return c.normal();
             Outcome o = system_error_line("Error, couldn't wait for child", platform::ERROR_INVALID_HANDLE,
                                           Disk::removed_before_report);
             o.child_ran = true;
             return o;
         },
         {}},
        // The run's own creation time, for its mark: without it the run
        // goes on without its mark.
        {"GetProcessTimes", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        {"GetExitCodeProcess", platform::ERROR_ACCESS_DENIED, [](F c) { return ends_with(c.scenario, 1); }, {}},
        // A child that is not terminated ends by itself, with its own code,
        // unless its job's termination ends it.
        {"TerminateProcess", platform::ERROR_ACCESS_DENIED,
         [](F c) {
             if (fake::count_calls("TerminateJobObject") > 0 && fake::count_calls("AssignProcessToJobObject") > 0)
                 return c.normal();
             return ends_with(c.scenario, static_cast<int>(child_exit_code));
         },
         {}},
        // Suspended until it is in its job: a child that cannot be resumed never runs.
        {"ResumeThread", platform::ERROR_ACCESS_DENIED,
         [](F) {
             return system_error_line("Error, couldn't launch child", platform::ERROR_ACCESS_DENIED,
                                      Disk::removed_before_report);
         },
         {}},
        // Without a job the run goes on; a stop then reaches the child alone.
        {"CreateJobObjectW", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        {"SetInformationJobObject", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        {"AssignProcessToJobObject", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        {"QueryInformationJobObject", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        // The child is terminated by itself then.
        {"TerminateJobObject", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},

        // The cleanup: one attempt more after a failed one. A listing of the
        // target that fails from the first attempt on leaves it; a later
        // call that fails for good may leave it, or hit the end of the work.
        {"FindFirstFileW", platform::ERROR_ACCESS_DENIED,
         [](F c) {
             Outcome o = c.normal();
             if (c.persistent) o.disk = c.nth == 1 ? Disk::left_after_cleanup : Disk::deleted_or_left;
             return o;
         },
         {}},
        {"FindNextFileW", platform::ERROR_ACCESS_DENIED, cleanup_call_failed, {}},
        {"FindClose", platform::ERROR_INVALID_HANDLE, [](F c) { return c.normal(); }, {}},
        {"SetFileInformationByHandle", platform::ERROR_SHARING_VIOLATION, cleanup_call_failed, {}},
        // A file that cannot be deleted by name goes through a handle of its own.
        {"DeleteFileW", platform::ERROR_ACCESS_DENIED, [](F c) { return c.normal(); }, {}},
        // What a handle names that cannot be told is not entered; a folder
        // that cannot be opened again from its handle is not deleted.
        {"GetFileInformationByHandleEx", platform::ERROR_ACCESS_DENIED, cleanup_call_failed, {}},
        {"ReOpenFile", platform::ERROR_ACCESS_DENIED, cleanup_call_failed, {}},
        // A directory whose identity cannot be taken or checked is never deleted in.
        {"GetFileInformationByHandle", platform::ERROR_ACCESS_DENIED,
         [](F c) {
             Outcome o = c.normal();
             o.disk = Disk::left_unproven;
             return o;
         },
         {}},

        // The application module.
        {"AddDllDirectory", platform::ERROR_INVALID_PARAMETER, [](F c) { return c.normal(); }, {}},
        {"LoadLibraryExW", platform::ERROR_ACCESS_DENIED,
         [](F) { return system_error_line("Error, load DLL.", platform::ERROR_ACCESS_DENIED, Disk::absent); }, {}},
        // Also asked for GetFinalPathNameByHandleW, whose absence only skips a resolution.
        {"GetProcAddress", platform::ERROR_PROC_NOT_FOUND,
         [](F c) {
             if (c.hits([&](std::size_t i) { return c.recorded[i].text == L"run_code"; }))
                 return plain_line("Error, DLL entry point not found.", Disk::absent);
             return c.normal();
         },
         {}},

        // Only on failure paths: applied on top of every run that reports a
        // system error, whose line then carries "unknown error".
        {"FormatMessageA", platform::ERROR_NOT_ENOUGH_MEMORY, {}, {}},
        // Only on failure paths: what the line's stream is, for the failure
        // dialog (tests/unit/error_dialog_test.cpp); the sweep's streams are
        // a console's, which asks nothing more.
        {"GetFileType", platform::ERROR_INVALID_HANDLE, {}, {}},
    };
    return table;
}

const Row* row_for(const std::string& kind) {
    for (const Row& r : rows())
        if (kind == r.call) return &r;
    return nullptr;
}

// Calls that the runs make but that have no failure to inject.
const std::map<std::string, const char*>& calls_that_cannot_fail() {
    static const std::map<std::string, const char*> list = {
        {"GetCurrentProcessId", "always succeeds"},
        {"GetCommandLineW", "always gives the process's line"},
        {"GetSystemTimeAsFileTime", "has no failure result"},
        {"Sleep", "has no result"},
        {"GetActiveProcessorCount", "its failure (0) counts as one processor, as the double has: the main thread decodes"},
        {"wcstoul", "fails only by its input's range, which the role decision's table covers"},
        {"puts", "writes to the standard streams are not checked"},
        {"fprintf_stderr", "writes to the standard streams are not checked"},
        {"exit", "ends the process"},
        {"abort", "ends the process"},
        {"ExitProcess", "ends the process"},
    };
    return list;
}

// Calls whose failure may keep the deletion from removing the target: a file
// whose handle did not close holds back its delete; a directory whose record
// could not be copied is not known as the run's.
const std::set<std::string>& calls_whose_failure_may_leave_the_target() {
    static const std::set<std::string> names = {
        "DeleteFileW",   "RemoveDirectoryW", "FindFirstFileW",  "FindNextFileW",
        "GetFileAttributesW", "SetFileAttributesW", "CloseHandle", "_wcsdup",
        "malloc",        "CreateFileW",      "GetFileInformationByHandle", "SetFileInformationByHandle",
        "GetFileInformationByHandleEx", "ReOpenFile"};
    return names;
}

std::vector<std::string> kinds_in(const std::vector<fake::Call>& calls) {
    std::vector<std::string> kinds;
    for (const fake::Call& c : calls)
        if (std::find(kinds.begin(), kinds.end(), c.name) == kinds.end()) kinds.push_back(c.name);
    return kinds;
}

std::size_t count_if_call(const std::vector<fake::Call>& calls, const std::function<bool(const fake::Call&)>& pred) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), pred));
}

// ---- Running and checking ------------------------------------------------------------------

struct Fault {
    std::string call;
    int nth;
    DWORD error;
    bool persistent;
};

class FaultInjectionTest : public LauncherTest {
protected:
    // Runs the scenario from scratch with the faults in place.
    void run(const Scenario& s, const std::vector<Fault>& faults) {
        SetUp();
        fake::settings().processor_count = processors;
        child_was_started = false;
        directory_seen_by_child.clear();
        tree_seen_by_child.clear();
        mark_seen_by_child = false;
        fake::add_file(own_image, "MZ launcher");
        fake::set_payload(payload.empty() ? encode_payload(entries(), s.compressed) : payload);
        fake::settings().command_line = L"tool \"two words\" \"\" last";
        fake::settings().arguments = {L"tool", L"two words", L"", L"last"};
        s.arrange();
        disk_before = fake::list_tree(L"C:");
        for (const Fault& f : faults) fake::fail_call(f.call, f.nth, f.error, f.persistent);

        arguments = fake::settings().arguments;
        pointers.clear();
        for (auto& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        returned = 0;
        ended = fake::run_to_end([&] { returned = launcher_main(static_cast<int>(arguments.size()), pointers.data()); });
        // The process has ended: what its handles held back goes now.
        fake::close_file_handles_at_exit();
    }

    void check(const Scenario& s, const Outcome& want, bool without_system_text = false) {
        int failures_before = failure_count();
        check_ending(want);
        check_streams(want, without_system_text);
        check_role(s, want);
        check_disk(s, want);
        fake::HandleReport handles = fake::handle_report();
        EXPECT_EQ(handles.closed_twice, 0);
        EXPECT_EQ(handles.used_after_close, 0);
        EXPECT_EQ(handles.closed_while_waited_on, 0);
        if (failure_count() != failures_before && !described) {
            described = true;
            std::cerr << fake::describe();
        }
    }

    static int failure_count() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    void check_ending(const Outcome& want) {
        switch (want.ending) {
            case Ending::completes:
                EXPECT_EQ(ended.status, -1) << "launcher_main returns";
                EXPECT_EQ(returned, want.status);
                break;
            case Ending::exits_with_2:
                EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
                EXPECT_EQ(ended.status, 2);
                break;
            case Ending::abnormal:
                EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
                EXPECT_EQ(ended.status, platform::abnormal_termination_status);
                break;
            case Ending::stopped:
                EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system);
                EXPECT_EQ(ended.status, want.status);
                break;
        }
    }

    void check_streams(const Outcome& want, bool without_system_text) {
        std::string text = expected_text(want, without_system_text);
        EXPECT_EQ(fake::standard_output(), want.stream == Stream::standard_output ? text : "");
        EXPECT_EQ(fake::standard_error(), want.stream == Stream::standard_error ? text : "");
        EXPECT_TRUE(fake::standard_output().empty() || fake::standard_error().empty()) << "a line on both streams";
        if (want.ending != Ending::completes && want.ending != Ending::stopped && !want.child_ran) {
            for (DWORD id : fake::started_processes())
                EXPECT_TRUE(fake::process(id).suspended) << "a child ran on a failure path";
            if (want.disk != Disk::removed_before_report)
                EXPECT_EQ(fake::count_calls("SetFileInformationByHandle"), 0u) << "a delete on a failure path";
        }
    }

    void check_role(const Scenario& s, const Outcome& want) {
        launcher_role role = want.role.value_or(s.role);
        if (role == launcher_role::child) {
            // The child writes nothing, starts nothing, registers nothing and
            // changes no variable but a missing start time.
            for (const char* call : {"CreateDirectoryW", "WriteFile", "CreateProcessW", "SetConsoleCtrlHandler",
                                     "SetFileInformationByHandle"})
                EXPECT_EQ(fake::count_calls(call), 0u) << call;
            for (const fake::Call& set : fake::calls_named("SetEnvironmentVariableW"))
                EXPECT_EQ(set.text.rfind(L"ZABRIK_ONEFILE_START=", 0), 0u) << narrow(set.text);
            if (want.ending == Ending::completes) {
                auto loads = fake::calls_named("LoadLibraryExW");
                ASSERT_EQ(loads.size(), 1u);
                EXPECT_EQ(loads[0].text, parents_directory + L"\\app.dll");
            }
            return;
        }
        if (want.ending != Ending::completes && want.ending != Ending::stopped) return;
        EXPECT_EQ(fake::started_processes().size(), 1u);
        EXPECT_EQ(fake::last_create_process().application_name, own_image);
        EXPECT_EQ(narrow(fake::last_create_process().command_line), narrow(child_line));
        EXPECT_TRUE(child_was_started);
        EXPECT_EQ(directory_seen_by_child, std::wstring(target_directory()));
        EXPECT_TRUE(tree_seen_by_child == full_tree(target_directory())) << "the child finds every file, whole";
        if (want.target) EXPECT_EQ(narrow(target_directory()), narrow(*want.target));
        if (s.role == launcher_role::child) {
            EXPECT_NE(std::wstring(target_directory()), parents_directory);
            EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_PARENT"), L"4242");
        }
    }

    void check_disk(const Scenario& s, const Outcome& want) {
        const std::wstring target = target_directory();
        std::vector<std::wstring> disk_after = fake::list_tree(L"C:");
        switch (want.disk) {
            case Disk::absent:
                EXPECT_EQ(fake::count_calls("WriteFile"), 0u);
                EXPECT_TRUE(disk_after == disk_before) << "nothing on disk changes";
                break;
            case Disk::kept: {
                EXPECT_TRUE(fake::is_directory(target)) << "the target directory stays";
                expect_unchanged_outside(target, disk_after);
                expect_partly_written(target);
                break;
            }
            case Disk::deleted:
                EXPECT_FALSE(fake::is_directory(target)) << "the target directory is deleted";
                EXPECT_GE(fake::count_calls("SetFileInformationByHandle"), 1u);
                EXPECT_TRUE(disk_after == disk_before) << "nothing else on disk changes";
                break;
            case Disk::removed_before_report: {
                EXPECT_FALSE(fake::is_directory(target)) << "nothing the run wrote is left";
                EXPECT_TRUE(disk_after == disk_before) << "nothing else on disk changes";
                // What was made is gone, so a deletion ran unless nothing was made.
                std::size_t deletion_calls = 0, report = 0;
                const std::vector<fake::Call>& made = fake::calls();
                for (std::size_t i = 0; i < made.size(); ++i) {
                    if (made[i].name == "fprintf_stderr" && report == 0) report = i;
                    if (!is_deletion_call(made[i])) continue;
                    ++deletion_calls;
                    if (report != 0) ADD_FAILURE() << made[i].name << "(" << narrow(made[i].text) << ") after the line";
                }
                if (fake::count_calls("WriteFile") > 0) EXPECT_GE(deletion_calls, 1u);
                EXPECT_EQ(pauses(), 0u) << "the first attempt deletes everything";
                break;
            }
            case Disk::left_after_cleanup: {
                EXPECT_TRUE(fake::is_directory(target));
                std::size_t runs = static_cast<std::size_t>(s.cleanup_runs);
                EXPECT_EQ(listings_of(target), 21 * runs) << "21 attempts in each cleanup";
                EXPECT_EQ(pauses(), 20 * runs) << "besides the parked main thread's wait";
                expect_unchanged_outside(target, disk_after);
                break;
            }
            case Disk::left_unproven:
                expect_unchanged_outside(target, disk_after);
                break;
            case Disk::deleted_or_left:
                if (fake::is_directory(top_of_run(target))) {
                    EXPECT_EQ(pauses() % 20, 0u) << "a cleanup left it before its 21st attempt";
                    EXPECT_GT(pauses(), 0u);
                    expect_unchanged_outside(target, disk_after);
                } else {
                    EXPECT_TRUE(disk_after == disk_before) << "nothing else on disk changes";
                }
                break;
        }
    }

    // The cleanup's 100 ms pauses between its attempts.
    static std::size_t pauses() {
        std::size_t pauses = 0;
        for (const fake::Call& c : fake::calls_named("Sleep")) pauses += c.number == 100 ? 1 : 0;
        return pauses;
    }

    static std::size_t listings_of(const std::wstring& target) {
        std::size_t listings = 0;
        for (const fake::Call& c : fake::calls_named("FindFirstFileW")) listings += c.text == L"\\\\?\\" + target + L"\\*";
        return listings;
    }

    // The topmost directory of the target's chain that was not there before
    // the run: the one the run makes first, and deletes with all below it.
    std::wstring top_of_run(const std::wstring& target) const {
        std::wstring top = target;
        for (std::size_t cut = top.rfind(L'\\'); cut != std::wstring::npos && cut > 2; cut = top.rfind(L'\\')) {
            std::wstring parent = top.substr(0, cut);
            if (std::find(disk_before.begin(), disk_before.end(), parent) != disk_before.end()) break;
            top = parent;
        }
        return top;
    }

    // Outside the top of the run, nothing changes.
    void expect_unchanged_outside(const std::wstring& target, const std::vector<std::wstring>& disk_after) {
        std::wstring top = top_of_run(target);
        std::vector<std::wstring> outside;
        for (const std::wstring& p : disk_after)
            if (p != top && p.rfind(top + L"\\", 0) != 0) outside.push_back(p);
        EXPECT_TRUE(outside == disk_before) << "nothing changes outside the target directory";
    }

    // Every file below the target is one of the payload's with a prefix of
    // its data; in payload order whole files come first, then at most one
    // begun, then none.
    static void expect_partly_written(const std::wstring& target) {
        auto full = full_tree(target);
        auto tree = tree_on_disk(target);
        for (const auto& [path, data] : tree) {
            auto it = full.find(path);
            if (it == full.end()) {
                ADD_FAILURE() << "not the payload's: " << narrow(path);
                continue;
            }
            ASSERT_EQ(data.has_value(), it->second.has_value()) << narrow(path);
            if (data) EXPECT_EQ(it->second->substr(0, data->size()), *data) << narrow(path) << " is not a prefix";
        }
        bool unfinished = false;
        for (const payload_entry& e : entries()) {
            auto it = tree.find(target + L"\\" + wide(e.name));
            bool present = it != tree.end();
            if (unfinished) {
                EXPECT_FALSE(present) << narrow(wide(e.name)) << " written after an unfinished entry";
            } else if (!present || *it->second != e.data) {
                unfinished = true;
            }
        }
    }

    // The scenario without faults, checked against its normal end; its calls.
    std::vector<fake::Call> record(const Scenario& s) {
        run(s, {});
        check(s, normal_end(s));
        if (s.role == launcher_role::parent) EXPECT_TRUE(mark_seen_by_child) << "the child finds the run's mark";
        recorded_target = target_directory();
        return fake::calls();
    }

    // Fails every call kind of the scenario at each occurrence, once and
    // from then on, and checks each run against its row.
    void sweep(const Scenario& s) {
        SCOPED_TRACE(s.name);
        const std::vector<fake::Call> recorded = record(s);
        int secondary_runs = 0;
        for (const std::string& kind : kinds_in(recorded)) {
            const Row* row = row_for(kind);
            if (row == nullptr) {
                EXPECT_EQ(calls_that_cannot_fail().count(kind), 1u) << "no row for " << kind;
                continue;
            }
            ASSERT_TRUE(row->expect) << kind << " is made by the flow itself and needs an expectation";
            FaultContext c{s, recorded, recorded_target, kind, 0, false, {}};
            for (std::size_t i = 0; i < recorded.size(); ++i)
                if (recorded[i].name == kind) c.occurrences.push_back(i);
            for (int nth = 1; nth <= static_cast<int>(c.occurrences.size()); ++nth) {
                for (bool persistent : {false, true}) {
                    c.nth = nth;
                    c.persistent = persistent;
                    SCOPED_TRACE(kind + " #" + std::to_string(nth) + (persistent ? " and every later one" : " once") +
                                 ": " + narrow(c.failing().text));
                    Outcome want = row->expect(c);
                    Fault primary{kind, nth, row->error, persistent};
                    run(s, {primary});
                    check(s, want);
                    if (row->also) row->also(c);
                    expect_every_call_kind_has_a_row();
                    if (fake::count_calls("FormatMessageA") == 0) continue;
                    ++secondary_runs;
                    SCOPED_TRACE("and FormatMessageA");
                    run(s, {primary, {"FormatMessageA", 1, row_for("FormatMessageA")->error, true}});
                    check(s, want, true);
                }
            }
        }
        EXPECT_GT(secondary_runs, 0) << "some failure reports a system error";
    }

    static void expect_every_call_kind_has_a_row() {
        for (const std::string& kind : kinds_in(fake::calls()))
            EXPECT_TRUE(row_for(kind) != nullptr || calls_that_cannot_fail().count(kind) == 1) << "no row for " << kind;
    }

    std::string payload;  // when not empty, attached in place of the scenario's
    DWORD processors = 1;  // GetActiveProcessorCount's answer in the runs
    std::vector<std::wstring> arguments;
    std::vector<wchar_t*> pointers;
    std::vector<std::wstring> disk_before;
    std::wstring recorded_target;
    fake::ProcessEnded ended{fake::ProcessEnded::exit_called, 0};
    int returned = 0;
    bool described = false;
};

// ---- The sweeps --------------------------------------------------------------------------

TEST_F(FaultInjectionTest, ParentRun) { sweep(fresh_parent); }

TEST_F(FaultInjectionTest, ParentRunAfterAStaleParentValue) { sweep(stale_parent); }

TEST_F(FaultInjectionTest, ParentRunWhoseTemporaryFolderIsNotThereYet) { sweep(missing_temporary_folder); }

TEST_F(FaultInjectionTest, ParentRunWithAConsoleEventWhileTheChildRuns) { sweep(console_event); }

TEST_F(FaultInjectionTest, ChildRun) { sweep(child_instance); }

TEST_F(FaultInjectionTest, ParentRunOfACompressedPayload) { sweep(compressed_parent); }

// The decoder's refusal of damaged data comes after files were written; its
// deletion and report must hold up whatever call fails on the way there or
// during the deletion: one line at most, status 2 or the fatal stop, no
// child, nothing changed outside the target, and the target gone unless a
// deletion call failed. On one processor the main thread decodes; on four,
// unpacking threads do, whose start may fail too.
TEST_F(FaultInjectionTest, TheDecodersRefusalHoldsUpUnderEveryFault) {
    std::string bytes = encode_payload(entries(), true);
    std::size_t big = bytes.find(std::string("b\0i\0g\0.\0b\0i\0n\0\0\0", 16));
    ASSERT_NE(big, std::string::npos);
    bytes[big + 16 + 16] = static_cast<char>(bytes[big + 16 + 16] ^ 1);  // big.bin's checksum
    payload = bytes;
    for (DWORD count : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(count) + " processors");
        processors = count;
        run(fresh_parent, {});
        const std::wstring target = target_directory();
        ASSERT_EQ(fake::standard_error(), "Error, attached data is damaged.\n");
        ASSERT_EQ(ended.status, 2);
        ASSERT_GE(fake::count_calls("WriteFile"), 4u) << "refused after app.dll and big.bin were written";
        ASSERT_FALSE(fake::is_directory(target));
        const std::vector<fake::Call> recorded = fake::calls();
        EXPECT_EQ(fake::count_calls("CreateThread"), count == 1 ? 0u : 4u);
        int runs = 0;
        for (const std::string& kind : kinds_in(recorded)) {
            const Row* row = row_for(kind);
            // A thread that cannot be started leaves its share to the others.
            if (row == nullptr && kind != "CreateThread") continue;
            DWORD error = row != nullptr ? row->error : platform::ERROR_NOT_ENOUGH_MEMORY;
            std::size_t occurrences = count_if_call(recorded, [&](const fake::Call& c) { return c.name == kind; });
            for (int nth = 1; nth <= static_cast<int>(occurrences); ++nth) {
                for (bool persistent : {false, true}) {
                    SCOPED_TRACE(kind + " #" + std::to_string(nth) + (persistent ? " and every later one" : " once"));
                    run(fresh_parent, {{kind, nth, error, persistent}});
                    ++runs;
                    std::string lines = fake::standard_output() + fake::standard_error();
                    // A system error's text ends in "\r\n" inside the line.
                    std::size_t line_ends = 0;
                    for (std::size_t i = 0; i < lines.size(); ++i)
                        if (lines[i] == '\n' && (i == 0 || lines[i - 1] != '\r')) ++line_ends;
                    EXPECT_TRUE(lines.empty() || (lines.rfind("Error, ", 0) == 0 && line_ends == 1 && lines.back() == '\n'))
                        << lines;
                    EXPECT_TRUE(ended.kind == fake::ProcessEnded::aborted || ended.status == 2) << ended.status;
                    EXPECT_TRUE(fake::started_processes().empty());
                    for (const std::wstring& path : fake::list_tree(L"C:"))
                        if (std::find(disk_before.begin(), disk_before.end(), path) == disk_before.end())
                            EXPECT_EQ(path.rfind(target, 0), 0u) << narrow(path) << " outside the target";
                    bool deletion_failed = calls_whose_failure_may_leave_the_target().count(kind) != 0;
                    if (!deletion_failed && fake::standard_error() == "Error, attached data is damaged.\n")
                        EXPECT_FALSE(fake::is_directory(target)) << "the target is left";
                }
            }
        }
        EXPECT_GT(runs, 20);
    }
    processors = 1;
    payload.clear();
}

// What the sweeps rest on: the runs make the calls the payload implies, and
// every row is a call kind that some run makes.
TEST_F(FaultInjectionTest, TheRunsMakeTheCallsOfTheirPayloadAndEveryRowIsExercised) {
    std::set<std::string> made;
    for (const Scenario* s : all_scenarios) {
        SCOPED_TRACE(s->name);
        std::vector<fake::Call> calls = record(*s);
        for (const std::string& kind : kinds_in(calls)) made.insert(kind);
        if (s->role == launcher_role::child) {
            EXPECT_EQ(count_if_call(calls, opens_for_unpacking), 0u);
            continue;
        }
        std::vector<std::uint64_t> writes;
        for (const fake::Call& c : calls)
            if (c.name == "WriteFile") writes.push_back(c.number);
        EXPECT_EQ(writes, (std::vector<std::uint64_t>{56, 14, 32768, 32768, 4464, 1, 7}))
            << "the run's mark, then one write per started chunk";
        EXPECT_EQ(count_if_call(calls, opens_for_unpacking), entries().size());
        EXPECT_EQ(count_if_call(calls, [](const fake::Call& c) { return c.name == "CloseHandle"; }),
                  count_if_call(calls, [](const fake::Call& c) { return c.name == "CreateFileW"; }) +
                      count_if_call(calls, [](const fake::Call& c) { return c.name == "ReOpenFile"; }) + 4 +
                      (s == &stale_parent ? 1 : 0))
            << "each file opened (unpacked, identified, deleted, the run's mark, and in the role check two) or "
               "opened again (a folder to delete), the child's thread, process and job, the own process asked for "
               "the mark's record, and the other process";
    }
    EXPECT_EQ(made.count("TerminateProcess"), 1u) << "the console event terminates the child";
    for (const Row& row : rows()) {
        if (!row.expect) continue;  // applied on failure paths
        EXPECT_EQ(made.count(row.call), 1u) << row.call << " has a row but no run makes it";
    }
}

// Rows are found by the name a call is logged under: a row whose name the
// double never logs would never be swept, and the sweep would pass without it.
TEST(FaultTable, EveryNameInTheTablesIsACallTheDoubleRecords) {
    for (const Row& row : rows()) EXPECT_TRUE(fake::is_recorded_call(row.call)) << "row " << row.call;
    for (const auto& [name, why] : calls_that_cannot_fail()) EXPECT_TRUE(fake::is_recorded_call(name)) << name;
    for (const std::string& name : calls_whose_failure_may_leave_the_target())
        EXPECT_TRUE(fake::is_recorded_call(name)) << name;
    EXPECT_FALSE(fake::is_recorded_call("WaitForSingleObjects"));
}

// A kind listed as unable to fail must stay so: asking the double to fail
// it changes nothing in the run. A kind that becomes able to fail then
// needs a row.
TEST_F(FaultInjectionTest, CallsListedAsUnableToFailChangeNothingWhenFailed) {
    int tried = 0;
    for (const Scenario* s : all_scenarios) {
        SCOPED_TRACE(s->name);
        std::vector<fake::Call> recorded = record(*s);
        std::vector<std::string> names;
        for (const fake::Call& c : recorded) names.push_back(c.name);
        for (const std::string& kind : kinds_in(recorded)) {
            if (calls_that_cannot_fail().count(kind) == 0) continue;
            SCOPED_TRACE(kind);
            ++tried;
            run(*s, {{kind, 1, platform::ERROR_ACCESS_DENIED, true}});
            check(*s, normal_end(*s));
            std::vector<std::string> names_now;
            for (const fake::Call& c : fake::calls()) names_now.push_back(c.name);
            EXPECT_TRUE(names_now == names) << "the same calls in the same order";
        }
    }
    EXPECT_GT(tried, 0);
}

}  // namespace
