/*
 * Drives the dialog's horizontal scroll handling with made-up WM_HSCROLL messages and checks what
 * follows in the instrument number, the controls and the MIDI output. Each test starts from a
 * freshly started program, delivers scroll or key messages to the fake dialog, then compares the
 * fake's call log with an exact sequence. The log is shared state, so calls made while preparing a
 * case have to be cleared before the step under test.
 */
#include "fixture.h"
#include "resources/resource.h"

using fake::Call;

namespace
{

class Instrument : public Piano
{
  protected:
    // The one-step and other-bars tests compare the log without clearing it, so this set-up must
    // leave none of the calls they look for behind.
    void SetUp() override
    {
        Piano::SetUp();
        Start();
    }

    // The default handle is looked up anew at each call, so it belongs to the window of the
    // running test.
    void Scroll(WORD wCode, WORD wPos = 0, HWND hBar = fake::Control(IDC_INSTRUMENT_BAR))
    {
        fake::Deliver(fake::kDialog, WM_HSCROLL, MAKEWPARAM(wCode, wPos), (LPARAM)hBar);
    }
};

std::string ProgramChange(int program)
{
    char buf[16];
    // The status byte sits lowest and the program in the byte above it: program 100 (0x64) gives
    // 0x000064C0.
    snprintf(buf, sizeof buf, "0x%08X", 0xC0 | (program << 8));
    return buf;
}

} // namespace

TEST_F(Instrument, EveryScrollCodeFromTheMiddleAndAtBothEnds)
{
    const struct
    {
        int start;
        WORD wCode, wPos;
        int expected;
    } cases[] = {
        {64, SB_LINELEFT, 0, 63},
        {64, SB_LINERIGHT, 0, 65},
        {64, SB_PAGELEFT, 0, 63}, // one step, not a page
        {64, SB_PAGERIGHT, 0, 65},
        {64, SB_THUMBPOSITION, 100, 100},
        {64, SB_THUMBTRACK, 5, 5},
        {64, SB_LEFT, 0, 64},
        {64, SB_RIGHT, 0, 64},
        {64, SB_ENDSCROLL, 0, 64},
        {64, 9, 0, 64},
        {0, SB_LINELEFT, 0, 0},
        {0, SB_PAGELEFT, 0, 0},
        {0, SB_THUMBTRACK, 0, 0},
        {127, SB_LINERIGHT, 0, 127},
        {127, SB_PAGERIGHT, 0, 127},
        {127, SB_THUMBPOSITION, 127, 127},
        // Positions beyond the bar's range stay a valid program number.
        {64, SB_THUMBTRACK, 128, 127},
        {64, SB_THUMBPOSITION, 300, 127},
        {0, SB_THUMBTRACK, 0xFFFF, 127},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("from " + std::to_string(c.start) + ", code " + std::to_string(c.wCode) +
                     ", position " + std::to_string(c.wPos));
        // Set directly, so no box, bar or MIDI call is made; the step must count from this value,
        // not from what the controls still show.
        g_app.nInstrument = c.start;
        fake::ClearLog();
        Scroll(c.wCode, c.wPos);
        EXPECT_EQ(c.expected, g_app.nInstrument);
        // Holds for codes that change nothing too: from 64, SB_ENDSCROLL still writes "64", places
        // the bar and sends program 64.
        EXPECT_TRUE(SameCalls(
            {
                {"SetWindowTextA", {"ctl1001", "\"" + std::to_string(c.expected) + "\""}},
                {"SetScrollPos", {"ctl1000", "2", std::to_string(c.expected), "1"}},
                {"midiOutShortMsg", {"port1", ProgramChange(c.expected)}},
            },
            fake::Only({"SetWindowTextA", "SetScrollPos", "midiOutShortMsg"})));
    }
}

TEST_F(Instrument, OneStepRunsInOrderWithTheBoxNotificationsNested)
{
    Scroll(SB_LINERIGHT);
    // The two WM_COMMANDs (EN_UPDATE 0x0400, then EN_CHANGE 0x0300, for control 0x03E9 = 1001)
    // arrive inside SetWindowTextA, so both resets precede the program change.
    EXPECT_TRUE(SameCalls(
        {
            {">WM_HSCROLL", {"dlg", "0x00000001", "ctl1000"}},
            {"wsprintfA", {"\"%d\"", "\"1\""}},
            {"SetWindowTextA", {"ctl1001", "\"1\""}},
            {">WM_COMMAND", {"dlg", "0x040003E9", "ctl1001"}},
            {"midiOutReset", {"port1"}},
            {"SetTimer", {"dlg", "100", "200", "0"}},
            {">WM_COMMAND", {"dlg", "0x030003E9", "ctl1001"}},
            {"midiOutReset", {"port1"}},
            {"SetTimer", {"dlg", "100", "200", "0"}},
            {"SetScrollPos", {"ctl1000", "2", "1", "1"}},
            {"InvalidateRect", {"ctl1001", "0", "1"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
        },
        fake::Log()));
}

TEST_F(Instrument, TheSoundingNoteStopsAndTheNextKeyPlaysWithTheNewProgram)
{
    fake::Deliver(fake::kDialog, WM_COMMAND, IDC_KEY_C4, 0);
    fake::ClearLog();
    Scroll(SB_LINERIGHT);
    Scroll(SB_ENDSCROLL); // closes every scroll action: the same program once more
    fake::Deliver(fake::kDialog, WM_COMMAND, IDC_KEY_D4, 0);

    // Each scroll gives two resets through the box's notifications, and the D4 key adds the fifth.
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutReset", {"port1"}}, // the C4 stops here
            {"midiOutReset", {"port1"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
            {"midiOutReset", {"port1"}},
            {"midiOutReset", {"port1"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
            {"midiOutReset", {"port1"}},
            {"midiOutShortMsg", {"port1", "0x00643E90"}}, // D4 on program 1
        },
        fake::Only({"midiOutReset", "midiOutShortMsg"})));
}

// The value goes 0, 1, 2, 1, whichever bar's handle comes with the message.
TEST_F(Instrument, TheOtherBarsStepTheInstrumentToo)
{
    Scroll(SB_LINERIGHT, 0, fake::Control(IDC_STRENGTH_BAR));
    Scroll(SB_PAGERIGHT, 0, fake::Control(IDC_LENGTH_BAR));
    Scroll(SB_LINELEFT, 0, fake::Control(IDC_LENGTH_BAR));
    EXPECT_EQ(1, g_app.nInstrument);
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
            {"midiOutShortMsg", {"port1", "0x000002C0"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
        },
        fake::Only({"midiOutShortMsg"})));
}
