// Reading, setting and removing environment variables.
#include "paths/environment.h"

#include "tests/support/launcher_fixture.h"

namespace {

// The fixture adds nothing to LauncherTest. Tests seed variables through the fake platform or
// set_environment_variable, read them back with read_environment_variable, and then look at the
// fake's store or its recorded calls.
class EnvironmentTest : public LauncherTest {};

TEST_F(EnvironmentTest, UnsetAndEmptyVariablesReadAsNoValue) {
    EXPECT_EQ(read_environment_variable("ZABRIK_ONEFILE_PARENT"), nullptr);
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"");
    // An empty value and an absent variable give the same null, so a caller cannot tell them apart
    // from the result.
    EXPECT_EQ(read_environment_variable("ZABRIK_ONEFILE_PARENT"), nullptr);
    EXPECT_EQ(read_environment_variable(L"ZABRIK_ONEFILE_PARENT"), nullptr);
}

TEST_F(EnvironmentTest, LongestValueComesBackWholeAndLongerReadsAsNoValue) {
    // 32767 characters and a terminator exactly fill the 32768-character read buffer. The distinct
    // first and last characters expose a value that lost either end.
    std::wstring longest(32767, L'x');
    longest[0] = L'a';
    longest.back() = L'z';
    fake::set_variable(L"BIG", longest);
    wchar_t* value = read_environment_variable("BIG");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::wstring(value), longest);

    // With one character more the value no longer fits beside its terminator, and the read gives
    // null instead of a cut-off text.
    fake::set_variable(L"BIG", longest + L"!");
    EXPECT_EQ(read_environment_variable("BIG"), nullptr);
}

TEST_F(EnvironmentTest, EachReadIsAFreshCopyAndSettingCopiesTheCallersText) {
    wchar_t text[] = L"133590384000000000";
    set_environment_variable("ZABRIK_ONEFILE_START", text);
    text[0] = L'9';
    wchar_t* first = read_environment_variable("ZABRIK_ONEFILE_START");
    wchar_t* second = read_environment_variable("ZABRIK_ONEFILE_START");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::wstring(first), L"133590384000000000");
    EXPECT_EQ(std::wstring(second), L"133590384000000000");
    // Writing into one returned copy must leave the stored value alone, which the third read
    // confirms.
    first[0] = L'7';
    EXPECT_EQ(std::wstring(read_environment_variable("ZABRIK_ONEFILE_START")), L"133590384000000000");
}

TEST_F(EnvironmentTest, RemovingAnUnsetVariableChangesNothingAndReportsNothing) {
    fake::set_variable(L"OTHER", L"kept");
    // A null value means removal, and here there is nothing to remove.
    set_environment_variable("ZABRIK_ONEFILE_DIRECTORY", nullptr);
    EXPECT_FALSE(fake::has_variable(L"ZABRIK_ONEFILE_DIRECTORY"));
    EXPECT_EQ(fake::variable(L"OTHER"), L"kept");
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");

    set_environment_variable("ZABRIK_ONEFILE_DIRECTORY", L"C:\\Apps");
    set_environment_variable("ZABRIK_ONEFILE_DIRECTORY", nullptr);
    EXPECT_FALSE(fake::has_variable(L"ZABRIK_ONEFILE_DIRECTORY"));
}

TEST_F(EnvironmentTest, ReadAsksForTheWideNameWithTheFullBuffer) {
    read_environment_variable("ZABRIK_ORIGINAL_ARGV0");
    auto reads = fake::calls_named("GetEnvironmentVariableW");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, L"ZABRIK_ORIGINAL_ARGV0");
    // The size is passed in characters, terminator included: 32767 + 1.
    EXPECT_EQ(reads[0].number, 32768u);
    EXPECT_EQ(fake::count_calls("mbstowcs"), 21u);  // one conversion per character
}

TEST_F(EnvironmentTest, FailedCopyReadsAsNoValue) {
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"12");
    // The variable is set, so null can also mean that duplicating the value failed.
    fake::fail_call("_wcsdup", 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(read_environment_variable("ZABRIK_ONEFILE_PARENT"), nullptr);
}

TEST_F(EnvironmentTest, NamesThatCannotBeWidenedOrDoNotFitAreFatalStops) {
    // The widened name has room for 39 characters and a terminator. A 40th stops the process,
    // where a cut-off name would address some other variable.
    fake::ProcessEnded ended = fake::run_to_end([] { read_environment_variable("A_NAME_OF_FORTY_CHARACTERS_IS_TOO_LONG__"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    auto fits = fake::run_to_end([] { read_environment_variable("A_NAME_OF_THIRTY_NINE_CHARACTERS_FITS__"); });
    // Status -1 is what run_to_end gives when the callback returned without ending the process.
    EXPECT_EQ(fits.status, -1) << "a 39-character name fits";
}

TEST_F(EnvironmentTest, ANameCharacterThatDoesNotConvertIsAFatalStop) {
    // The third conversion is the B of ZABRIK. The stop comes before the platform call, so no
    // variable is set under a partial name.
    fake::fail_call("mbstowcs", 3, 0);
    fake::ProcessEnded ended = fake::run_to_end([] { set_environment_variable("ZABRIK_ONEFILE_PARENT", L"1"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::count_calls("SetEnvironmentVariableW"), 0u);
}

}  // namespace
