// Shared set-up of the native tests: a fresh AppState and platform for each
// test, and the comparison of a recorded call sequence with a table.
#ifndef TONEBIRD_TEST_FIXTURE_H
#define TONEBIRD_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "app/appstate.h"
#include "app/dialog.h"
#include "recorder.h"

inline ::testing::AssertionResult SameCalls(const std::vector<fake::Expect> &expected,
                                            const std::vector<fake::Call> &actual)
{
    std::string diff = fake::Mismatch(expected, actual);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

class Piano : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static const AppState fresh = g_app; // as the program starts
        g_app = fresh;
        fake::Reset(MainDialogProc);
    }

    // The window as it stands once initialisation is over, with the log cleared.
    void Start()
    {
        g_app.hInst = fake::kInstance;
        fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
        fake::ClearLog();
    }
};

#endif
