#include <windows.h>

#include "state/appstate.h"
#include "app/dialog.h"
#include "midi/keys.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    g_app.hInst = hInstance;

    // The wide-character dialog keeps the template's Japanese captions intact
    // whatever the system's ANSI code page is.
    HWND hWnd = CreateDialogParamW(g_app.hInst, L"ID_MUSIC_DLG", NULL, MainDialogProc, 0);
    if (hWnd == NULL)
        return 1; // no window, so no quit message would ever come
    ShowMainWindow(hWnd);

    // No IsDialogMessage: Tab does not move the focus. The piano's keys on
    // the computer keyboard are taken before the focused control sees them.
    MSG msg = {};
    for (;;)
    {
        BOOL bRet = GetMessageW(&msg, NULL, 0, 0);
        if (bRet == 0 || bRet == -1)
            break;
        if (TranslatePianoKey(hWnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}
