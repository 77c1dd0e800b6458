// Starting the application module in-process.
#include "payload/application_module.h"

#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "tests/support/launcher_fixture.h"

#include <cwchar>

namespace {

// -1 means the entry point has not run, since a real call stores its argument count; the
// missing-entry-point test relies on this.
int received_count = -1;
wchar_t** received_vector = nullptr;

// Stands in for the module's run_code. Its result, -7, differs from the failure status 2 and from
// the -1 that run_to_end gives for a normal return, so it can only have come from here.
int recording_run_code(int argument_count, wchar_t** argument_vector) {
    received_count = argument_count;
    received_vector = argument_vector;
    return -7;
}

class ApplicationModuleTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        received_count = -1;
        received_vector = nullptr;
        set_target_directory(L"C:\\Temp\\onefile_1_2");
    }
    const wchar_t* module = L"C:\\Temp\\onefile_1_2\\app.dll";
};

TEST_F(ApplicationModuleTest, RunCodeGetsTheArgumentsExactlyAsReceivedAndItsResultIsReturned) {
    fake::add_module(module, "run_code", reinterpret_cast<void*>(&recording_run_code));
    wchar_t first[] = L"C:\\Apps\\tool.exe";
    wchar_t second[] = L"*.txt";
    wchar_t* vector[] = {first, second, nullptr};

    EXPECT_EQ(start_application_module(target_directory(), module, 2, vector), -7);
    EXPECT_EQ(received_count, 2);
    EXPECT_EQ(received_vector, vector) << "the very vector that launcher_main received";

    auto directories = fake::calls_named("AddDllDirectory");
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_EQ(directories[0].text, L"C:\\Temp\\onefile_1_2");
    auto loads = fake::calls_named("LoadLibraryExW");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].text, module);
    EXPECT_EQ(loads[0].number, 8u) << "LOAD_WITH_ALTERED_SEARCH_PATH";
    auto lookups = fake::calls_named("GetProcAddress");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, L"run_code");
}

TEST_F(ApplicationModuleTest, AFailedAddDllDirectoryIsNotExamined) {
    fake::add_module(module, "run_code", reinterpret_cast<void*>(&recording_run_code));
    fake::fail_call("AddDllDirectory", 1, platform::ERROR_INVALID_PARAMETER);
    wchar_t first[] = L"tool";
    wchar_t* vector[] = {first, nullptr};
    EXPECT_EQ(start_application_module(target_directory(), module, 1, vector), -7);
}

TEST_F(ApplicationModuleTest, LoadFailureReportsTheSystemErrorWithStatusTwo) {
    wchar_t first[] = L"tool";
    wchar_t* vector[] = {first, nullptr};
    fake::ProcessEnded ended = fake::run_to_end([&] { start_application_module(target_directory(), module, 1, vector); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(),
              "Error, load DLL. ([Error 126] The specified module could not be found.\r\n)\n");
    EXPECT_EQ(fake::standard_output(), "");
}

TEST_F(ApplicationModuleTest, MissingEntryPointIsAPlainLineWithStatusTwo) {
    fake::add_module(module, "other_entry", reinterpret_cast<void*>(&recording_run_code));
    wchar_t first[] = L"tool";
    wchar_t* vector[] = {first, nullptr};
    fake::ProcessEnded ended = fake::run_to_end([&] { start_application_module(target_directory(), module, 1, vector); });
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_output(), "Error, DLL entry point not found.\n");
    EXPECT_EQ(fake::standard_error(), "");
    EXPECT_EQ(received_count, -1);
}

}  // namespace
