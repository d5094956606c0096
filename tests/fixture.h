// Shared set-up of the native tests: a fresh AppState and platform for each
// test, and the comparison of a recorded call sequence with a table.
#ifndef TONEBIRD_TEST_FIXTURE_H
#define TONEBIRD_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "state/appstate.h"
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

// One table made of several, in order.
inline std::vector<fake::Expect> Join(std::initializer_list<std::vector<fake::Expect>> parts)
{
    std::vector<fake::Expect> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A MIDI word or a WPARAM as the recorder logs it.
inline std::string Word(DWORD dw)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", (unsigned)dw);
    return buf;
}

// What writing a box brings about inside the call: the box reports its new
// text twice (EN_UPDATE, then EN_CHANGE), and each report is a command.
inline std::vector<fake::Expect> BoxReports(int id, const std::string &port)
{
    std::string update = Word(0x04000000 | id), change = Word(0x03000000 | id);
    std::string box = "ctl" + std::to_string(id);
    return {
        {">WM_COMMAND", {"dlg", update, box}},    {"midiOutReset", {port}},
        {"SetTimer", {"dlg", "100", "200", "0"}}, {"GetTickCount", {}},
        {">WM_COMMAND", {"dlg", change, box}},    {"midiOutReset", {port}},
        {"SetTimer", {"dlg", "100", "200", "0"}}, {"GetTickCount", {}},
    };
}

// The same reports from a box that only the program fills: they reach
// OnCommand, which leaves them alone.
inline std::vector<fake::Expect> OwnBoxReports(int id)
{
    std::string box = "ctl" + std::to_string(id);
    return {
        {">WM_COMMAND", {"dlg", Word(0x04000000 | id), box}},
        {">WM_COMMAND", {"dlg", Word(0x03000000 | id), box}},
    };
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

    // The window as it stands once initialised and shown, with the log cleared.
    void Start()
    {
        g_app.hInst = fake::kInstance;
        fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
        ShowMainWindow(fake::kDialog);
        fake::ClearLog();
    }
};

// The window once the count begun at initialisation has run out, with the
// log cleared: where most tests begin.
class Settled : public Piano
{
  protected:
    void SetUp() override
    {
        Piano::SetUp();
        Start();
        fake::Advance(2000);
        fake::ClearLog();
    }

    std::vector<fake::Call> Notes()
    {
        return fake::Only({"midiOutShortMsg"});
    }
};

#endif
