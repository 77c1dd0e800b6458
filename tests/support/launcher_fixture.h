// The fixture of the host suites: a fresh simulated system and fresh
// launcher state for every test, and the simulated state printed when a
// test fails.
#pragma once

#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Clears every process-wide buffer and flag of the launcher, as at process start.
void reset_launcher_state();

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        reset_launcher_state();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << fake::describe();
    }
};

// Whether the call is one of those the deletion of what the run created
// makes: listings, deletes, attribute changes.
bool is_deletion_call(const fake::Call& c);

// The run's calls reduced to its deletions (each stretch of deletion calls
// as one "deletion"), its lines on standard error, its failure dialog and
// its exit, in order.
std::vector<std::string> deletion_report_order();

// How many directories the run made are held open (their holds last until
// the cleanup takes them).
std::size_t held_made_directories();

// Narrow text of a wide value, for readable failures (non-ASCII as '?').
std::string narrow(const std::wstring& text);

// Bytes of s as UTF-16LE code units.
std::wstring widen(const std::string& s);
