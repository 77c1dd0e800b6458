// The reporting operations: their exact lines, streams and endings.
#include "diagnostics/diagnostics.h"

#include "tests/support/launcher_fixture.h"

namespace {

// Drives the reporting operations in the simulated process and checks the exact text on each
// stream. Operations that end the process run inside run_to_end, which hands back how it ended, by
// an exit call or an abort, and with what status, so the checks after it still run;
// report_system_error returns and is called directly.
class DiagnosticsTest : public LauncherTest {};

TEST_F(DiagnosticsTest, FatalErrorIsOnePlainLineOnStandardOutputAndStatusTwo) {
    fake::ProcessEnded ended = fake::run_to_end([] { fatal_error("Error, DLL entry point not found."); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_output(), "Error, DLL entry point not found.\n");
    EXPECT_EQ(fake::standard_error(), "");
}

TEST_F(DiagnosticsTest, SystemErrorLineKeepsTheSystemTextAsItComes) {
    report_system_error("Error, couldn't launch child", 2);
    // The system's text ends with a line break, so the parenthesis starts the next line.
    EXPECT_EQ(fake::standard_error(),
              "Error, couldn't launch child ([Error 2] The system cannot find the file specified.\r\n)\n");
    EXPECT_EQ(fake::standard_output(), "");
    auto asked = fake::calls_named("FormatMessageA");
    ASSERT_EQ(asked.size(), 1u);
    // The recorded number holds the language id in its upper 32 bits and the error code in the
    // lower ones, hence the 64-bit shift.
    EXPECT_EQ(asked[0].number, (1033ull << 32) | 2u) << "English (United States) text for code 2";
}

TEST_F(DiagnosticsTest, SystemErrorCodeIsPrintedAsASigned32BitNumber) {
    report_system_error("Error, load DLL.", 0xC0000135u);
    // 0xC0000135 is 3221225781; less 4294967296 that is -1073741515. The fallback text has no line
    // break, so the parenthesis closes on the same line.
    EXPECT_EQ(fake::standard_error(), "Error, load DLL. ([Error -1073741515] unknown error)\n");
}

TEST_F(DiagnosticsTest, ExpansionFailureTerminatesAbnormallyAfterItsLine) {
    fake::ProcessEnded ended = fake::run_to_end([] { fatal_expansion_error(L"{TEMP}\\onefile_{PID}_{TIME}"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_NE(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
    EXPECT_EQ(fake::standard_output(), "");
}

TEST_F(DiagnosticsTest, FatalStopPrintsNothingAndIsNotStatusTwo) {
    fake::ProcessEnded ended = fake::run_to_end([] { fatal_stop(); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(ended.status, platform::abnormal_termination_status);
    EXPECT_NE(ended.status, 2);
    // Joining both streams lets one comparison prove that neither received anything.
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

}  // namespace
