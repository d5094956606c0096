#include <commctrl.h>

#include <algorithm>

#include "fixture.h"
#include "resources/resource.h"

using fake::Call;

namespace
{

// Start-up as WinMain runs it: initialised, then shown.
void StartUp()
{
    g_app.hInst = fake::kInstance;
    fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
    ShowMainWindow(fake::kDialog);
}

} // namespace

TEST_F(Piano, StartUpOpensTheMapperSendsProgramZeroAndResetsAsTheFocusMoves)
{
    StartUp();
    // The boxes' reports, before the port opens, reset no port: nothing hears
    // them. Then the mapper, program 0, and a reset each time the focus moves
    // in or out of the instrument box: the dialog manager gives it the focus
    // as the window is shown, and the keys take it.
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutReset", {"0"}, fake::kOptional},
            {"midiOutReset", {"0"}, fake::kOptional},
            {"midiOutOpen", {"-1", "0", "0", "0x00000000"}},
            {"midiOutShortMsg", {"port1", "0x000000C0"}},
            {"midiOutReset", {"port1"}},
            {"midiOutReset", {"port1"}},
        },
        fake::Only({"midiOutOpen", "midiOutShortMsg", "midiOutReset"})));
}

TEST_F(Piano, TheStartedWindowShowsEveryValueWithTheFocusOnTheKeys)
{
    StartUp();
    const struct
    {
        int idBox;
        const wchar_t *text;
        int idBar;
        const char *range;
        int pos;
    } dials[] = {
        {IDC_INSTRUMENT_NUMBER, L"0", IDC_INSTRUMENT_BAR, "0..127", 0},
        {IDC_STRENGTH_NUMBER, L"100", IDC_STRENGTH_BAR, "1..127", 100},
        {IDC_LENGTH_NUMBER, L"2.0", IDC_LENGTH_BAR, "1..10", 10},
    };
    for (const auto &d : dials)
    {
        SCOPED_TRACE(d.idBox);
        EXPECT_EQ(d.text, fake::Text(d.idBox));
        EXPECT_FALSE(fake::Typed(d.idBox));
        EXPECT_EQ(d.range, fake::ScrollRange(d.idBar));
        EXPECT_EQ(d.pos, fake::ScrollPos(d.idBar));
    }
    EXPECT_EQ(L"アコースティックグランドピアノ", fake::Text(IDC_INSTRUMENT_NAME));
    EXPECT_EQ(0, fake::TipsMade()); // the name's tip waits for the mouse

    EXPECT_TRUE(fake::WindowVisible());
    EXPECT_EQ(fake::Control(IDC_KEY_C4), fake::Focus());
    // The note timer that the boxes' reports started, on its beat.
    EXPECT_EQ(200u, fake::TimerPeriod(100));
    EXPECT_EQ("IDI_ICON1 32x32", fake::Icon(ICON_BIG));
    EXPECT_EQ("IDI_ICON1 16x16", fake::Icon(ICON_SMALL));
    // The toolbar, with its one button: the exit.
    EXPECT_TRUE(SameCalls({{"CreateToolbarEx",
                            {"dlg", "0x50000000", "0", "1", "inst", "103", "{0,100,0x04,0x00,0,0}",
                             "1", "0", "0", "0", "0", std::to_string(sizeof(TBBUTTON))}}},
                          fake::Only({"CreateToolbarEx"})));
}

TEST_F(Piano, AnInputMethodServesOnlyTheNumberBoxes)
{
    StartUp();
    // Where the keyboard plays, it would take the letters for a word; in the
    // number boxes it gives full-width digits.
    EXPECT_FALSE(fake::InputMethod(fake::kDialog));
    for (int id = 1000; id <= 1044; id++)
        EXPECT_EQ(id == IDC_INSTRUMENT_NUMBER || id == IDC_STRENGTH_NUMBER ||
                      id == IDC_LENGTH_NUMBER,
                  fake::InputMethod(fake::Control(id)))
            << id;
}

TEST_F(Piano, TheKeyboardIsSetUpOnceTheWindowIsShown)
{
    StartUp();
    // Its set-up shows nothing, so the window does not wait for it.
    std::vector<Call> steps = fake::Only({"ShowWindow", "ImmAssociateContextEx", "SetFocus"});
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ("ShowWindow", steps[0].fn);
}

TEST_F(Piano, TheCountStartedAtInitialisationEndsWithANoteOffForNoteZero)
{
    Start();
    fake::Advance(1999);
    EXPECT_TRUE(fake::Only({"midiOutShortMsg"}).empty());
    fake::Advance(1);
    EXPECT_TRUE(
        SameCalls({{"midiOutShortMsg", {"port1", "0x00000090"}}, {"KillTimer", {"dlg", "100"}}},
                  fake::Only({"midiOutShortMsg", "KillTimer"})));
    EXPECT_FALSE(fake::TimerRunning(100));
}

TEST_F(Piano, TheFirstMessageOnThePortIsProgramChangeZero)
{
    g_app.hInst = fake::kInstance;
    fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);

    std::vector<Call> port = fake::Only({"midiOutOpen", "midiOutShortMsg"});
    ASSERT_GE(port.size(), 2u);
    port.resize(2);
    EXPECT_TRUE(SameCalls({{"midiOutOpen", {"-1", "0", "0", "0x00000000"}},
                           {"midiOutShortMsg", {"port1", "0x000000C0"}}},
                          port));
}

TEST_F(Piano, WithoutPictureOrDeviceInitialisationStillCompletes)
{
    fake::Settings().bPictureMissing = true;
    fake::Settings().bMidiOpenFails = true;
    g_app.hInst = fake::kInstance;
    fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);

    EXPECT_EQ(0, g_app.bmPicture.bmWidth);
    EXPECT_EQ(0, g_app.bmPicture.bmHeight);
    EXPECT_EQ(NULL, g_app.hMidiOut);
    EXPECT_TRUE(
        SameCalls({{"midiOutShortMsg", {"0", "0x000000C0"}}}, fake::Only({"midiOutShortMsg"})));
    EXPECT_NE(nullptr, g_app.hToolbar);
}

TEST_F(Piano, CloseEndsTheDialogAndPostsQuitThenTheDialogManagerPostsCancel)
{
    Start();
    fake::Deliver(fake::kDialog, WM_CLOSE, 0, 0);

    EXPECT_TRUE(SameCalls(
        {
            {">WM_CLOSE", {"dlg", "0x00000000", "0"}},
            {"EndDialog", {"dlg", "0"}},
            {"PostQuitMessage", {"0"}},
        },
        fake::Log()));
    EXPECT_FALSE(fake::WindowVisible());
    EXPECT_TRUE(fake::QuitPosted());
}

TEST_F(Piano, ClosingFromTheTitleBarEndsTheRunWithExitCodeZero)
{
    fake::QueueInput(WM_CLOSE, 0, 0); // the close box, as the window manager delivers it

    int nExit = WinMain(fake::kInstance, NULL, (LPSTR) "", SW_SHOWNORMAL);

    EXPECT_EQ(0, nExit);
    // The cancel command that the dialog manager posts is read before the
    // quit message, so OnCommand runs once more; no question is asked.
    std::vector<Call> calls =
        fake::Only({"CreateDialogParamW", ">WM_INITDIALOG", ">WM_COMMAND", "ShowWindow",
                    ">WM_CLOSE", "EndDialog", "PostQuitMessage", "MessageBoxW", "midiOutReset"});
    ASSERT_GE(calls.size(), 2u);
    // Initialisation, with its boxes' reports, is the first test's business.
    auto shown = std::find_if(calls.begin(), calls.end(),
                              [](const Call &c) { return c.fn == "ShowWindow"; });
    calls.erase(calls.begin() + 2, shown);
    EXPECT_TRUE(SameCalls(
        {
            {"CreateDialogParamW", {"inst", "\"ID_MUSIC_DLG\"", "0", "proc", "0"}},
            {">WM_INITDIALOG", {"dlg", "0x00000000", "0"}},
            // Shown: the instrument box has the focus, then the keys take it.
            {"ShowWindow", {"dlg", "1"}},
            {">WM_COMMAND", {"dlg", "0x010003E9", "ctl1001"}},
            {"midiOutReset", {"port1"}},
            {">WM_COMMAND", {"dlg", "0x020003E9", "ctl1001"}},
            {"midiOutReset", {"port1"}},
            {">WM_CLOSE", {"dlg", "0x00000000", "0"}},
            {"EndDialog", {"dlg", "0"}},
            {"PostQuitMessage", {"0"}},
            {">WM_COMMAND", {"dlg", "0x00000002", "0"}},
            {"midiOutReset", {"port1"}},
        },
        calls));
    EXPECT_EQ("GetMessageW", fake::Log().back().fn); // the quit message ended the loop
}

TEST_F(Piano, WhenTheWindowCannotBeCreatedTheProgramEndsAtOnceWithOne)
{
    fake::Settings().bCreateFails = true;

    int nExit = WinMain(fake::kInstance, NULL, (LPSTR) "", SW_SHOWNORMAL);

    EXPECT_EQ(1, nExit);
    EXPECT_TRUE(SameCalls({{"CreateDialogParamW", {"inst", "\"ID_MUSIC_DLG\"", "0", "proc", "0"}}},
                          fake::Log()));
}

TEST_F(Piano, TheProcedureReturnsFalseForEveryMessage)
{
    struct Message
    {
        UINT uMsg;
        WPARAM wParam;
    };
    const Message messages[] = {
        {WM_INITDIALOG, 0},
        {WM_PAINT, 0},
        {WM_COMMAND, MAKEWPARAM(IDC_KEY_C4, 0)},
        {WM_COMMAND, MAKEWPARAM(ID_EXIT, 0)},
        {WM_TIMER, 100},
        {WM_HSCROLL, SB_LINERIGHT},
        {WM_SETICON, ICON_BIG},
        {0x0200 /* WM_MOUSEMOVE */, 0},
        {WM_CLOSE, 0},
    };
    Start();
    for (const Message &m : messages)
        EXPECT_EQ(FALSE, MainDialogProc(fake::kDialog, m.uMsg, m.wParam, 0)) << m.uMsg;
}

TEST_F(Piano, MessagesWithoutAHandlerCallNothing)
{
    Start();
    MainDialogProc(fake::kDialog, WM_SETICON, ICON_BIG, 0);
    MainDialogProc(fake::kDialog, 0x0200 /* WM_MOUSEMOVE */, 0, 0);
    MainDialogProc(fake::kDialog, 0x0400 /* WM_USER */, 0, 0);
    EXPECT_TRUE(fake::Log().empty());
}

TEST_F(Piano, ASecondInitialisationMessageChangesNothing)
{
    Start();
    const AppState before = g_app;
    int nLive = fake::LiveObjects();
    // Any program can send this message again.
    fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
    EXPECT_TRUE(SameCalls({{">WM_INITDIALOG", {"dlg", "0x00000000", "0"}}}, fake::Log()));
    EXPECT_EQ(nLive, fake::LiveObjects());
    // The handles that a second round would make anew.
    EXPECT_EQ(before.hMidiOut, g_app.hMidiOut);
    EXPECT_EQ(before.hToolbar, g_app.hToolbar);
    EXPECT_EQ(before.hfontText, g_app.hfontText);
}
