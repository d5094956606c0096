#include <windows.h>

#include "state/appstate.h"
#include "app/dialog.h"
#include "midi/dials.h"
#include "midi/keys.h"
#include "midi/port.h"
#include "resources/resource.h"
#include "resources/toolbar.h"
#include "window/paint.h"

INT_PTR CALLBACK MainDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_INITDIALOG:
        OnInitDialog(hWnd, wParam, lParam);
        break;
    case WM_PAINT:
        OnPaint(hWnd, wParam, lParam);
        break;
    case WM_CLOSE:
        OnClose(hWnd, wParam, lParam);
        break;
    case WM_COMMAND:
        OnCommand(hWnd, wParam, lParam);
        break;
    case WM_TIMER:
        OnTimer(hWnd, wParam, lParam);
        break;
    case WM_HSCROLL:
        OnHScroll(hWnd, wParam, lParam);
        break;
    case WM_SETCURSOR:
        OnSetCursor(hWnd, wParam, lParam);
        break;
    }
    // Always FALSE: the dialog manager keeps its default work for every
    // message, and leaves the focus alone during initialisation.
    return FALSE;
}

static void LoadPicture(HWND hWnd)
{
    HDC hdc = GetDC(hWnd);
    HBITMAP hbm = LoadBitmapA(g_app.hInst, "MYBMP");
    g_app.hPictureDC = CreateCompatibleDC(hdc);
    SelectObject(g_app.hPictureDC, hbm); // stays selected until the process ends
    GetObjectA(hbm, sizeof(BITMAP), &g_app.bmPicture);
    ReleaseDC(hWnd, hdc);
}

static void SetWindowIcon(HWND hWnd)
{
    // The title bar wants the small size, the task switcher the large one;
    // loading each at its own size keeps the system from scaling a 64-pixel image.
    HANDLE hBig = LoadImageW(g_app.hInst, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                             GetSystemMetrics(SM_CYICON), 0);
    HANDLE hSmall = LoadImageW(g_app.hInst, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                               GetSystemMetrics(SM_CYSMICON), 0);
    SendMessageW(hWnd, WM_SETICON, ICON_BIG, (LPARAM)hBig);
    SendMessageW(hWnd, WM_SETICON, ICON_SMALL, (LPARAM)hSmall);
}

void OnInitDialog(HWND hWnd, WPARAM, LPARAM)
{
    // Once only: another program can send this message too, and a second
    // round would open a second port and make a second toolbar.
    if (g_app.bInitialised)
        return;
    g_app.bInitialised = TRUE;

    LoadPicture(hWnd);

    // The boxes' notifications reach OnCommand before the port is open: they
    // start the note timer, which ends two seconds later with a note-off for note 0.
    InitDials(hWnd);

    GetClientRect(hWnd, &g_app.rcClient);
    InitPainting(hWnd);
    g_app.hToolbar = CreateExitToolbar(hWnd, g_app.hInst);

    OpenMidiPort();
    SendMidiMessage(MakeProgramChange((BYTE)g_app.nInstrument));

    SetWindowIcon(hWnd);
}

// The keyboard's set-up shows nothing, so it waits until the window is up.
// Showing activates the window, and the dialog manager gives the focus to the
// instrument box, which reports it as a command; the keys then take it.
void ShowMainWindow(HWND hWnd)
{
    ShowWindow(hWnd, SW_SHOWNORMAL);
    InitKeyboard(hWnd);
}

void OnClose(HWND hWnd, WPARAM, LPARAM)
{
    // Ends and hides the window; the dialog manager then posts IDCANCEL,
    // which the loop still reads before the quit message.
    EndDialog(hWnd, 0);
    PostQuitMessage(0);
}
