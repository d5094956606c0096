/*
 * Presses keys and sends other commands to a simulated dialog on a simulated clock, then checks
 * the logged calls, the messages on the MIDI port and their times. One rule runs through the
 * tests: a command resets the port and restarts the 200 ms timer but keeps the ticks already
 * counted, and the note ends once the count reaches its length. The log and g_app carry over
 * between the rounds of a loop, so each round lets its note run out, or sets the dialog up anew,
 * before the next begins.
 */
#include "fixture.h"
#include "keys.h"
#include "resources/resource.h"

using fake::Call;

namespace
{

const char kQuestion[] = "\"終了してもよろしいですか?\"";
const char kCaption[] = "\"終了確認\"";

// Status 0x90 is the low byte, the note the next and velocity 100 the third: note 60 gives
// 0x00643C90. The fixed 100 matches the strength the program starts with, so a test that changes
// the strength needs another word.
std::string NoteOn(int note)
{
    return Word(0x90 | (note << 8) | (100 << 16));
}

// A note-off goes out as a note-on of velocity 0, so the status byte stays 0x90: note 60 gives
// 0x00003C90.
std::string NoteOff(int note)
{
    return Word(0x90 | (note << 8));
}

// The key shown held down while its note sounds, or shown up again.
std::vector<Call> ShownDown(int id)
{
    return {{"GetDlgItem", {"dlg", std::to_string(id)}},
            {"SendMessageW", {"ctl" + std::to_string(id), "BM_SETSTATE", "1", "0"}}};
}

// Unlike ShownDown, this expects no GetDlgItem first: a key goes up without its control being
// looked up again.
Call ShownUp(int id)
{
    return {"SendMessageW", {"ctl" + std::to_string(id), "BM_SETSTATE", "0", "0"}};
}

class Keys : public Settled
{
  protected:
    // The code goes in the high word and the id in the low one: EN_SETFOCUS from 1001 is logged as
    // 0x010003E9. The lParam is 0, so no control handle comes with the command.
    void Command(WORD wId, WORD wCode = 0 /* BN_CLICKED */)
    {
        fake::Deliver(fake::kDialog, WM_COMMAND, MAKEWPARAM(wId, wCode), 0);
    }
};

} // namespace

TEST_F(Keys, EveryKeyPlaysItsNoteAfterAResetAndATimerRestart)
{
    for (const TestKey &key : kTestKeys)
    {
        SCOPED_TRACE(key.pszName);
        fake::ClearLog();
        Command(key.wId);
        EXPECT_TRUE(SameCalls(Join({
                                  {
                                      {">WM_COMMAND", {"dlg", Word(key.wId), "0"}},
                                      {"midiOutReset", {"port1"}},
                                      {"SetTimer", {"dlg", "100", "200", "0"}},
                                      {"GetTickCount", {}},
                                      {"midiOutShortMsg", {"port1", NoteOn(key.nNote)}},
                                  },
                                  ShownDown(key.wId),
                              }),
                              fake::Log()));
        EXPECT_EQ(key.nNote, g_app.nCurrentNote);
        // The full 2000 ms also brings the count back to 0. Without it the next key would get only
        // the ticks left, and its log would hold the call that shows this key up.
        fake::Advance(2000); // the note ends, and its key is shown up again
        EXPECT_EQ(std::vector<int>(), fake::PushedKeys());
    }
}

TEST_F(Keys, AKeyPressedWhileIdleSoundsForTwoSeconds)
{
    unsigned pressed = fake::Now();
    Command(1019);
    // Ticks fall at 200, 400 and so on to 2000 ms, so one millisecond before the last of them the
    // count is 9 and only the note-on has gone out.
    fake::Advance(1999);
    EXPECT_TRUE(SameCalls({{"midiOutShortMsg", {"port1", NoteOn(60)}}}, Notes()));
    EXPECT_EQ(9, g_app.nTickCount);

    fake::Advance(1);
    // Only the end of the log is compared, as the press and nine earlier ticks come before it. The
    // last tick sends the note-off, then stops the timer, then shows the key up.
    EXPECT_TRUE(SameCalls(
        {
            {">WM_TIMER", {"dlg", "0x00000064", "0"}},
            {"GetTickCount", {}},
            {"midiOutShortMsg", {"port1", NoteOff(60)}},
            {"KillTimer", {"dlg", "100"}},
            ShownUp(1019),
        },
        std::vector<Call>(fake::Log().end() - 5, fake::Log().end())));
    EXPECT_EQ(pressed + 2000, fake::Log().back().ms);
    EXPECT_FALSE(fake::TimerRunning(100));
    EXPECT_EQ(0, g_app.nTickCount);

    fake::Advance(10000); // nothing more happens
    EXPECT_EQ(2u, Notes().size());
}

TEST_F(Keys, ASecondKeyCutsTheFirstAndSoundsForTheTicksLeft)
{
    for (int k : {1, 3, 9})
    {
        SCOPED_TRACE("second key " + std::to_string(k) + " ticks in");
        Command(1036); // G3
        // The extra 50 ms puts the second press between two ticks, so exactly k are counted; the
        // restart drops the part of a tick already passed.
        fake::Advance(k * 200 + 50);
        fake::ClearLog();
        unsigned pressed = fake::Now();
        Command(1044); // C6

        // The new key's control is looked up before the old key goes up, and only then does the
        // new one go down. That splits the pair ShownDown would give, so the calls are written out
        // here.
        EXPECT_TRUE(SameCalls(Join({
                                  {
                                      {">WM_COMMAND", {"dlg", Word(1044), "0"}},
                                      {"midiOutReset", {"port1"}}, // the first note stops here
                                      {"SetTimer", {"dlg", "100", "200", "0"}},
                                      {"GetTickCount", {}},
                                      {"midiOutShortMsg", {"port1", NoteOn(84)}},
                                      {"GetDlgItem", {"dlg", "1044"}},
                                      ShownUp(1036),
                                      {"SendMessageW", {"ctl1044", "BM_SETSTATE", "1", "0"}},
                                  },
                              }),
                              fake::Log()));
        EXPECT_EQ(std::vector<int>{1044}, fake::PushedKeys()); // one key down at a time
        fake::Advance(10000);
        std::vector<Call> notes = Notes();
        ASSERT_EQ(2u, notes.size());
        EXPECT_EQ(NoteOff(84), notes[1].args[1]); // for the last key only
        // With 3 ticks counted, 7 are left, and the note-off comes 1400 ms after the second press.
        // The time runs from that press, not from the first key's beat.
        EXPECT_EQ(pressed + (10 - k) * 200, notes[1].ms);
        fake::ClearLog();
    }
}

TEST_F(Keys, AKeyPressedAgainWhileItSoundsStaysShownDown)
{
    // BM_GETSTATE asks whether the button already looks pushed; BM_SETSTATE is expected only where
    // it does not.
    const Call asked = {"SendMessageW", {"ctl1019", "BM_GETSTATE", "0", "0"}};
    const Call pushed = {"SendMessageW", {"ctl1019", "BM_SETSTATE", "1", "0"}};
    const struct
    {
        const char *how;
        void (*press)();
        std::vector<Call> shown; // what showing it down again takes
    } cases[] = {
        // The computer keyboard's command: nothing cleared its look, no redraw.
        {"command", [] { fake::Deliver(fake::kDialog, WM_COMMAND, 1019, 0); }, {asked}},
        // A button clears its pushed look as it is let go, before it reports.
        {"mouse", [] { fake::Click(1019); }, {asked, pushed}},
        {"space bar", [] { fake::PressSpace(); }, {asked, pushed}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.how);
        fake::Click(1019); // the first press also gives the key the focus
        fake::Advance(500);
        fake::ClearLog();
        c.press();
        EXPECT_TRUE(SameCalls(c.shown, fake::Only({"SendMessageW"})));
        EXPECT_EQ(std::vector<int>{1019}, fake::PushedKeys());
        EXPECT_TRUE(SameCalls({{"midiOutShortMsg", {"port1", NoteOn(60)}}}, Notes()));
        // Two ticks were counted before the second press at 500 ms, so the note ends 8 ticks, or
        // 1600 ms, after it, within this wait.
        fake::Advance(2000);
        EXPECT_EQ(std::vector<int>(), fake::PushedKeys());
    }
}

TEST_F(Keys, ANoteSoundsForItsLengthLessTheTicksAlreadyCounted)
{
    // Each k stays below its length. Otherwise the first note would end before the second press,
    // and the count would start again from 0.
    const struct
    {
        int length, k; // ticks; k counted when the key is pressed
    } cases[] = {{10, 0}, {5, 0}, {1, 0}, {10, 3}, {5, 2}, {2, 1}, {5, 4}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", " + std::to_string(c.k) +
                     " ticks in");
        g_app.nNoteLength = c.length;
        if (c.k > 0)
        {
            Command(1036); // G3
            fake::Advance(c.k * 200 + 50);
        }
        fake::ClearLog();
        unsigned pressed = fake::Now();
        Command(1044); // C6
        fake::Advance(10000);

        std::vector<Call> notes = Notes();
        ASSERT_EQ(2u, notes.size());
        EXPECT_EQ(NoteOff(84), notes[1].args[1]);
        // Length 5 with 4 ticks counted leaves a single tick, so the second note lasts just 200
        // ms.
        EXPECT_EQ(pressed + (c.length - c.k) * 200, notes[1].ms);
        EXPECT_FALSE(fake::TimerRunning(100));
        EXPECT_EQ(0, g_app.nTickCount);
        fake::ClearLog();
    }
}

TEST_F(Keys, TicksMissedWhileTheWindowWasBusyStillCount)
{
    // In the first case the tick at 200 is counted, while those at 400 and 600 fall in the busy
    // spell and arrive as one message at 750. The count must therefore follow the time passed, not
    // the number of messages.
    const struct
    {
        unsigned from, busy; // ms after the press
        unsigned off;        // ms after the press
    } cases[] = {
        {300, 450, 2000},   // two ticks in one message, the count goes on
        {1000, 999, 2000},  // free just before the last tick
        {1500, 1000, 2500}, // the note ends as soon as the window is free
        {0, 5000, 5000},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("busy from " + std::to_string(c.from) + " for " + std::to_string(c.busy));
        fake::ClearLog();
        unsigned pressed = fake::Now();
        Command(1019);
        fake::Advance(c.from);
        fake::Busy(c.busy);
        fake::Advance(10000);

        std::vector<Call> notes = Notes();
        ASSERT_EQ(2u, notes.size());
        EXPECT_EQ(NoteOff(60), notes[1].args[1]);
        EXPECT_EQ(pressed + c.off, notes[1].ms);
        EXPECT_FALSE(fake::TimerRunning(100));
    }
}

TEST_F(Keys, ALengthShortenedBelowTheCountEndsTheNoteAtTheNextTick)
{
    unsigned pressed = fake::Now();
    Command(1019);
    fake::Advance(5 * 200 + 50);
    fake::ClearLog();
    // The thumb at 3 makes the length 3 ticks, already below the 5 counted.
    fake::Deliver(fake::kDialog, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3),
                  (LPARAM)fake::Control(IDC_LENGTH_BAR));
    // Writing the length box leaves the note sounding and its timer running.
    EXPECT_TRUE(fake::Only({"midiOutReset", "SetTimer"}).empty());
    fake::ClearLog();
    fake::Advance(10000);

    EXPECT_TRUE(SameCalls(
        {
            {">WM_TIMER", {"dlg", "0x00000064", "0"}},
            {"GetTickCount", {}},
            {"midiOutShortMsg", {"port1", NoteOff(60)}},
            {"KillTimer", {"dlg", "100"}},
            ShownUp(1019),
        },
        fake::Log()));
    // The sixth tick, at 1200 ms, finds a count of 6 against a length of 3. The end test must
    // accept a count past the length; a test for equality would miss it.
    EXPECT_EQ(pressed + 6 * 200, fake::Log().back().ms); // the timer's next tick
}

TEST_F(Keys, CommandsThatAreNotKeysStillResetAndRestartTheTimer)
{
    // Ids 1021 and 1027 lie between the keys 1019 and 1036 yet play nothing, so a plain range
    // check on the id would not do.
    const struct
    {
        WORD wId, wCode;
    } commands[] = {
        {1008, 0},           {1021, 0},         {1027, 0},         {IDCANCEL, 0},
        {1001, EN_SETFOCUS}, {1003, EN_UPDATE}, {1002, EN_CHANGE},
    };
    for (const auto &c : commands)
    {
        SCOPED_TRACE(c.wId);
        Command(1019);
        fake::Advance(300); // one tick
        fake::ClearLog();
        Command(c.wId, c.wCode);

        EXPECT_TRUE(SameCalls(
            {
                {">WM_COMMAND", {"dlg", Word(MAKEWPARAM(c.wId, c.wCode)), "0"}},
                {"midiOutReset", {"port1"}},
                ShownUp(1019), // its note has been cut
                {"SetTimer", {"dlg", "100", "200", "0"}},
                {"GetTickCount", {}},
            },
            fake::Log()));
        // The last note is kept although the reset cut it, because the note-off at the end of the
        // count still names it.
        EXPECT_EQ(60, g_app.nCurrentNote);
        // The restarted timer's next tick is a full period away.
        fake::Advance(199);
        EXPECT_EQ(1, g_app.nTickCount);
        fake::Advance(1);
        EXPECT_EQ(2, g_app.nTickCount);
        // The count still ends with a note-off for the last key.
        fake::Advance(10000);
        EXPECT_EQ(NoteOff(60), Notes().back().args[1]);
        fake::ClearLog();
    }
}

TEST_F(Keys, ExitAsksAndOnlyYesClosesInsideTheCommand)
{
    const std::vector<fake::Expect> asked = {
        {">WM_COMMAND", {"dlg", "0x00000064", "0"}},
        {"midiOutReset", {"port1"}}, // the sounding note stops either way
        ShownUp(1019),
        {"SetTimer", {"dlg", "100", "200", "0"}},
        {"GetTickCount", {}},
        {"MessageBoxW", {"dlg", kQuestion, kCaption, "0x00000024"}},
    };
    const struct
    {
        int answer;
        std::vector<fake::Expect> then;
    } answers[] = {
        {IDNO, {{"MessageBoxW returns", {"7"}}}},
        {IDYES,
         {{"MessageBoxW returns", {"6"}},
          {"SendMessageW", {"dlg", "WM_CLOSE", "0", "0"}},
          {">WM_CLOSE", {"dlg", "0x00000000", "0"}},
          {"EndDialog", {"dlg", "0"}},
          {"PostQuitMessage", {"0"}}}},
    };
    for (const auto &a : answers)
    {
        SCOPED_TRACE(a.answer);
        // A yes closes the dialog, so each answer needs a fresh one. It is shown first so that the
        // visibility check below can tell a close from a refusal.
        SetUp();
        ShowWindow(fake::kDialog, SW_SHOWNORMAL);
        Command(1019);
        int answer = a.answer;
        // Set before the command, because the question is asked and answered inside it.
        fake::Settings().messageBox = [answer] { return answer; };
        fake::ClearLog();
        Command(ID_EXIT);

        std::vector<fake::Expect> expected = asked;
        expected.insert(expected.end(), a.then.begin(), a.then.end());
        EXPECT_TRUE(SameCalls(expected, fake::Log()));
        EXPECT_EQ(a.answer == IDYES, fake::QuitPosted());
        EXPECT_EQ(a.answer != IDYES, fake::WindowVisible());
    }
}

TEST_F(Keys, TicksWhileTheQuestionIsOpenEndTheNoteBeforeTheAnswer)
{
    // The clock moves while the box is open, so timer messages reach the dialog before the exit
    // command has returned.
    fake::Settings().messageBox = [] {
        fake::Advance(3000); // the user takes a while
        return IDNO;
    };
    unsigned pressed = fake::Now();
    Command(1019);
    fake::Advance(450); // two ticks
    fake::ClearLog();
    Command(ID_EXIT);

    EXPECT_TRUE(SameCalls(
        {
            {"MessageBoxW", {"dlg", kQuestion, kCaption, "0x00000024"}},
            {"midiOutShortMsg", {"port1", NoteOff(60)}},
            {"KillTimer", {"dlg", "100"}},
            {"MessageBoxW returns", {"7"}},
        },
        fake::Only({"MessageBoxW", "midiOutShortMsg", "KillTimer", "MessageBoxW returns"})));
    // Two ticks are counted by 450 ms, and the exit command restarts the timer there. The 8 left
    // take 1600 ms, so the note ends 2050 ms after the press, well inside the 3000 ms wait.
    EXPECT_EQ(pressed + 450 + 8 * 200, fake::Only({"KillTimer"})[0].ms);
    EXPECT_FALSE(fake::TimerRunning(100));
}

TEST_F(Keys, ATimerMessageWithTheExitNumberIsJustATick)
{
    Command(1019);
    fake::ClearLog();
    // ID_EXIT and the note timer share the number 100, so wParam alone cannot tell them apart; the
    // kind of message has to decide.
    fake::Deliver(fake::kDialog, WM_TIMER, ID_EXIT, 0);
    EXPECT_TRUE(fake::Only({"MessageBoxW"}).empty());
    EXPECT_EQ(1, g_app.nTickCount);
}
