#include <commctrl.h>

#include <algorithm>

#include "fixture.h"
#include "resources/resource.h"

using fake::Call;
using fake::Expect;

TEST_F(Piano, InitialisationAndShowingRunInOrderWithTheBoxNotificationsNested)
{
    fake::Settings().facesWithGlyphs.insert(L"System"); // the font mapper's choice will do
    g_app.hInst = fake::kInstance;
    fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
    ShowMainWindow(fake::kDialog);

    const std::string kName = "\"アコースティックグランドピアノ\"";
    EXPECT_TRUE(
        SameCalls(Join({
                      {
                          {">WM_INITDIALOG", {"dlg", "0x00000000", "0"}},
                          {"GetDC", {"dlg"}},
                          {"LoadBitmapA", {"inst", "\"MYBMP\""}},
                          {"CreateCompatibleDC", {"windc1"}},
                          {"SelectObject", {"memdc1", "bitmap1"}},
                          {"GetObjectA", {"bitmap1", std::to_string(sizeof(BITMAP))}},
                          {"ReleaseDC", {"dlg", "windc1"}},
                          // Each bar with its box: the range, the starting value, its text.
                          {"GetDlgItem", {"dlg", "1000"}},
                          {"GetDlgItem", {"dlg", "1001"}},
                          {"SetScrollRange", {"ctl1000", "2", "0", "127", "1"}},
                          {"SetScrollPos", {"ctl1000", "2", "0", "1"}},
                          {"wsprintfA", {"\"%d\"", "\"0\""}},
                          {"SetWindowTextA", {"ctl1001", "\"0\""}},
                      },
                      // The boxes' notifications reach OnCommand before the port is open.
                      BoxReports(1001, "0"),
                      {
                          {"GetDlgItem", {"dlg", "1005"}},
                          {"GetDlgItem", {"dlg", "1003"}},
                          {"SetScrollRange", {"ctl1005", "2", "1", "127", "1"}},
                          {"SetScrollPos", {"ctl1005", "2", "100", "1"}},
                          {"wsprintfA", {"\"%d\"", "\"100\""}},
                          {"GetWindowTextW", {"ctl1003", "256"}},
                          {"SetWindowTextA", {"ctl1003", "\"100\""}},
                      },
                      OwnBoxReports(1003),
                      {
                          {"GetDlgItem", {"dlg", "1006"}},
                          {"GetDlgItem", {"dlg", "1004"}},
                          {"SetScrollRange", {"ctl1006", "2", "1", "10", "1"}},
                          {"SetScrollPos", {"ctl1006", "2", "10", "1"}},
                          {"wsprintfA", {"\"%d.%d\"", "\"2.0\""}},
                          {"GetWindowTextW", {"ctl1004", "256"}},
                          {"SetWindowTextA", {"ctl1004", "\"2.0\""}},
                      },
                      OwnBoxReports(1004),
                      {
                          // The name; its tip waits for the mouse.
                          {"GetDlgItem", {"dlg", "1002"}},
                          {"SendMessageW", {"ctl1002", "EM_SETREADONLY", "1", "0"}},
                          {"GetWindowTextW", {"ctl1002", "256"}},
                          {"SetWindowTextW", {"ctl1002", kName}},
                      },
                      OwnBoxReports(1002),
                      {
                          {"GetClientRect", {"dlg"}},
                          // What painting needs, made once.
                          {"MapDialogRect", {"dlg", "{0,0,4,8}"}},
                          {"CreateSolidBrush", {"0x00640000"}},
                          {"CreatePen", {"0", "2", "0x00FF00FF"}},
                          {"GetDC", {"dlg"}},
                          {"GetStockObject", {"13"}},
                          {"GetObjectW", {"systemfont", std::to_string(sizeof(LOGFONTW))}},
                          {"CreateFontIndirectW", {"16", "7", "700", "128", "\"System\""}},
                          {"SelectObject", {"windc2", "font1"}},
                          {"GetGlyphIndicesW", {"windc2", "\"楽器の選択\"", "5", "0x00000001"}},
                          {"GetGlyphIndicesW", {"windc2", "\"音の強さと長さ\"", "7", "0x00000001"}},
                          {"GetGlyphIndicesW", {"windc2", "\"番\"", "1", "0x00000001"}},
                          {"GetGlyphIndicesW", {"windc2", "\"楽器名\"", "3", "0x00000001"}},
                          {"GetGlyphIndicesW", {"windc2", "\"強さ\"", "2", "0x00000001"}},
                          {"GetGlyphIndicesW", {"windc2", "\"長さ\"", "2", "0x00000001"}},
                          {"SelectObject", {"windc2", "systemfont"}},
                          {"ReleaseDC", {"dlg", "windc2"}},
                          {"CreateToolbarEx",
                           {"dlg", "0x50000000", "0", "1", "inst", "103", "{0,100,0x04,0x00,0,0}",
                            "1", "0", "0", "0", "0", std::to_string(sizeof(TBBUTTON))}},
                          {"midiOutOpen", {"-1", "0", "0", "0x00000000"}},
                          {"midiOutShortMsg", {"port1", "0x000000C0"}},
                          {"LoadImageW", {"inst", "\"IDI_ICON1\"", "1", "32", "32", "0"}},
                          {"LoadImageW", {"inst", "\"IDI_ICON1\"", "1", "16", "16", "0"}},
                          {"SendMessageW", {"dlg", "WM_SETICON", "1", "icon1"}},
                          {">WM_SETICON", {"dlg", "0x00000001", "icon1"}},
                          {"SendMessageW", {"dlg", "WM_SETICON", "0", "icon2"}},
                          {">WM_SETICON", {"dlg", "0x00000000", "icon2"}},
                          // Shown, the window is activated, and the dialog manager
                          // gives the focus to its first box, which reports it.
                          {"ShowWindow", {"dlg", "1"}},
                          {">WM_COMMAND", {"dlg", "0x010003E9", "ctl1001"}},
                          {"midiOutReset", {"port1"}},
                          {"SetTimer", {"dlg", "100", "200", "0"}},
                          {"GetTickCount", {}},
                          // No input method where the keyboard plays: only in the number boxes.
                          {"ImmAssociateContextEx", {"dlg", "0", "0x01"}},
                          {"ImmAssociateContextEx", {"ctl1001", "0", "0x10"}},
                          {"ImmAssociateContextEx", {"ctl1003", "0", "0x10"}},
                          {"ImmAssociateContextEx", {"ctl1004", "0", "0x10"}},
                          // The focus goes to the keys.
                          {"GetDlgItem", {"dlg", "1019"}},
                          {"SetFocus", {"ctl1019"}},
                          {">WM_COMMAND", {"dlg", "0x020003E9", "ctl1001"}},
                          {"midiOutReset", {"port1"}},
                          {"SetTimer", {"dlg", "100", "200", "0"}},
                          {"GetTickCount", {}},
                          // Leaving the box: it shows the value that holds already.
                          {"wsprintfA", {"\"%d\"", "\"0\""}},
                          {"GetWindowTextW", {"ctl1001", "256"}},
                      },
                  }),
                  fake::Log()));

    EXPECT_EQ(350, g_app.bmPicture.bmWidth);
    EXPECT_EQ(263, g_app.bmPicture.bmHeight);
    EXPECT_EQ(fake::Control(IDC_INSTRUMENT_BAR), g_app.hInstrumentBar);
    EXPECT_EQ(fake::Control(IDC_INSTRUMENT_NUMBER), g_app.hInstrumentEdit);
    EXPECT_EQ(800, g_app.rcClient.right);
    EXPECT_EQ(541, g_app.rcClient.bottom);
    EXPECT_NE(nullptr, g_app.hToolbar);
    EXPECT_NE(nullptr, g_app.hMidiOut);
    EXPECT_EQ(100, g_app.bVelocity);
    EXPECT_EQ(10, g_app.nNoteLength);
    EXPECT_EQ(11, g_app.nBaseUnitX);
    EXPECT_EQ(21, g_app.nBaseUnitY);
    EXPECT_TRUE(fake::TimerRunning(100));
    EXPECT_EQ(fake::Control(IDC_KEY_C4), fake::Focus());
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
