#include "fixture.h"
#include "keys.h"
#include "midi/keys.h"
#include "resources/resource.h"

using fake::Call;

namespace
{

std::string NoteOn(int note, int velocity = 100)
{
    return Word(0x90 | (note << 8) | (velocity << 16));
}

class Keyboard : public Settled
{
  protected:
    // A computer key goes down in the window, as the message loop reads it.
    BOOL Press(BYTE scanCode, WPARAM vk = 'A', bool repeat = false, bool extended = false)
    {
        MSG msg = fake::KeyDown(scanCode, vk, repeat, extended);
        return TranslatePianoKey(fake::kDialog, &msg);
    }
};

} // namespace

TEST_F(Keyboard, EveryKeyOfTheTwoRowsPlaysItsNoteAsAClickWould)
{
    for (const TestKey &key : kTestKeys)
    {
        SCOPED_TRACE(std::string(key.pszKey) + " for " + key.pszName);
        fake::ClearLog();
        EXPECT_TRUE(Press(key.bScanCode));
        std::vector<Call> calls = fake::Only({">WM_COMMAND", "midiOutReset", "midiOutShortMsg"});
        EXPECT_TRUE(SameCalls(
            {
                {">WM_COMMAND", {"dlg", Word(key.wId), "ctl" + std::to_string(key.wId)}},
                {"midiOutReset", {"port1"}},
                {"midiOutShortMsg", {"port1", NoteOn(key.nNote)}},
            },
            calls));
        EXPECT_EQ(std::vector<int>{key.wId}, fake::PushedKeys());
    }
}

TEST_F(Keyboard, KeysOutsideTheTableAndShortcutsAreLeftToTheSystem)
{
    const struct
    {
        const char *what;
        BYTE scan;
        int modifier; // held, if any
        bool extended;
    } cases[] = {
        {"A", 0x1E, 0, false},
        {"F", 0x21, 0, false},
        {"J", 0x24, 0, false},
        {"1", 0x02, 0, false},
        {"4", 0x05, 0, false},
        {"8", 0x09, 0, false},
        {"space", 0x39, 0, false},
        {"Enter", 0x1C, 0, false},
        {"the keypad's slash", 0x35, 0, true},
        {"Ctrl+V", 0x2F, VK_CONTROL, false},
        {"Alt+F4's neighbour Alt+Z", 0x2C, VK_MENU, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.modifier)
            fake::Hold(c.modifier, true);
        fake::ClearLog();
        EXPECT_FALSE(Press(c.scan, 'A', false, c.extended));
        EXPECT_TRUE(fake::Only({">WM_COMMAND", "midiOutReset", "SetFocus"}).empty());
        if (c.modifier)
            fake::Hold(c.modifier, false);
    }
}

TEST_F(Keyboard, AKeyHeldDownPlaysOnceAndItsRepeatsAreTaken)
{
    EXPECT_TRUE(Press(0x2F));
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(Press(0x2F, 'V', true)); // the system's auto-repeat
    EXPECT_TRUE(SameCalls({{"midiOutShortMsg", {"port1", NoteOn(60)}}}, Notes()));
    // Let go and pressed again: a new note.
    EXPECT_TRUE(Press(0x2F));
    EXPECT_EQ(2u, Notes().size());
}

TEST_F(Keyboard, InANumberBoxTypingGoesToTheBoxAndEnterOrEscHandsTheKeysBack)
{
    const struct
    {
        int box;
        std::wstring typed;
        WPARAM vk;          // that ends the typing
        std::wstring shown; // then
        int value;
    } cases[] = {
        {IDC_STRENGTH_NUMBER, L"64", VK_RETURN, L"64", 64},
        {IDC_STRENGTH_NUMBER, L"6", VK_ESCAPE, L"6", 6},
        {IDC_LENGTH_NUMBER, L"0.5", VK_RETURN, L"2.0", 10}, // not a whole tick: refused
        {IDC_LENGTH_NUMBER, L"0.4", VK_ESCAPE, L"0.4", 2},
        {IDC_INSTRUMENT_NUMBER, L"200", VK_ESCAPE, L"0", 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.box);
        SetUp();
        fake::ClickInto(c.box);
        fake::Type(c.box, c.typed);
        fake::ClearLog();
        EXPECT_FALSE(Press(0x2F)); // V: a letter for the box, not a key
        EXPECT_TRUE(Notes().empty());

        EXPECT_TRUE(Press(0x1C, c.vk));
        EXPECT_EQ(fake::Control(IDC_KEY_C4), fake::Focus());
        EXPECT_EQ(c.shown, fake::Text(c.box));
        int value = c.box == IDC_STRENGTH_NUMBER ? g_app.bVelocity
                    : c.box == IDC_LENGTH_NUMBER ? g_app.nNoteLength
                                                 : g_app.nInstrument;
        EXPECT_EQ(c.value, value);

        fake::ClearLog();
        EXPECT_TRUE(Press(0x2F)); // and the next key plays
        EXPECT_EQ(1u, Notes().size());
    }
}

TEST_F(Keyboard, TheNameBoxTakesNoTypingAndTheKeysPlayWhileItHasTheFocus)
{
    fake::ClickInto(IDC_INSTRUMENT_NAME);
    fake::Type(IDC_INSTRUMENT_NAME, L"abc");
    EXPECT_EQ(L"アコースティックグランドピアノ", fake::Text(IDC_INSTRUMENT_NAME));
    EXPECT_TRUE(Press(0x34)); // full stop: A4
    EXPECT_TRUE(SameCalls({{"midiOutShortMsg", {"port1", NoteOn(69)}}}, Notes()));
}

TEST_F(Piano, KeysAreNotTakenWhileNoWindowOfThePianoHasTheFocus)
{
    // No focus in the thread (another program has it), or a window of the
    // thread's own that is not the dialog's (a message box, a tip).
    for (bool outside : {false, true})
    {
        SCOPED_TRACE(outside ? "a window outside the dialog" : "no focus");
        Start();
        fake::Reset(MainDialogProc);
        if (outside)
            fake::FocusOutside();
        MSG msg = fake::KeyDown(0x2F, 'V');
        EXPECT_FALSE(TranslatePianoKey(fake::kDialog, &msg));
        EXPECT_TRUE(fake::Only({">WM_COMMAND"}).empty());
    }
}

TEST_F(Piano, TheFirstKeyPressedAfterStartUpSoundsThroughTheMessageLoop)
{
    // V, then the close box.
    fake::QueueInput(WM_KEYDOWN, 'V', 1 | 0x2F << 16);
    fake::QueueInput(WM_CLOSE, 0, 0);

    EXPECT_EQ(0, WinMain(fake::kInstance, NULL, (LPSTR) "", SW_SHOWNORMAL));

    std::vector<Call> calls = fake::Only({"midiOutShortMsg", "TranslateMessage"});
    ASSERT_GE(calls.size(), 2u);
    // The program change at start, then the key's note; the loop translated
    // only the close, not the key that played.
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutShortMsg", {"port1", "0x000000C0"}},
            {"midiOutShortMsg", {"port1", NoteOn(60)}},
            {"TranslateMessage", {"WM_CLOSE"}},
            {"TranslateMessage", {"WM_COMMAND"}},
        },
        calls));
}
