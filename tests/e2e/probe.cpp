// Reads the visible top-level windows and their controls from outside the
// program under test, as tab-separated lines on standard output:
//   W hwnd class screen-x y w h client-x y w h style exstyle small-icon text
//   C parent id class screen-x y w h style exstyle pos text
// where pos is a scroll bar's position or the first character an edit box shows.
// "tbprobe cover X Y W H MS" instead puts a plain window over that screen area
// for MS milliseconds, so the windows underneath have to repaint.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

// Asks the window itself, as a control's text lives in the control; a window
// that does not answer within a second counts as empty.
static LRESULT Ask(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutW(hWnd, uMsg, wParam, lParam, SMTO_ABORTIFHUNG, 1000, &dwResult))
        return 0;
    return (LRESULT)dwResult;
}

static void PrintText(HWND hWnd)
{
    WCHAR szText[512] = L"";
    char szUtf8[1536];
    int n = (int)Ask(hWnd, WM_GETTEXT, 512, (LPARAM)szText);
    n = WideCharToMultiByte(CP_UTF8, 0, szText, n, szUtf8, sizeof(szUtf8) - 1, NULL, NULL);
    szUtf8[n] = 0;
    printf("\t%s\n", szUtf8);
}

static BOOL CALLBACK PrintControl(HWND hWnd, LPARAM lParam)
{
    WCHAR szClass[128];
    char szClass8[256];
    RECT rc;
    GetClassNameW(hWnd, szClass, 128);
    WideCharToMultiByte(CP_UTF8, 0, szClass, -1, szClass8, sizeof(szClass8), NULL, NULL);
    GetWindowRect(hWnd, &rc);
    long pos = -1;
    if (lstrcmpiW(szClass, L"ScrollBar") == 0)
        pos = (long)Ask(hWnd, SBM_GETPOS, 0, 0);
    else if (lstrcmpiW(szClass, L"Edit") == 0)
        pos = (long)Ask(hWnd, EM_GETFIRSTVISIBLELINE, 0, 0); // a character, in one line

    printf("C\t%p\t%d\t%s\t%ld\t%ld\t%ld\t%ld\t%08lx\t%08lx\t%ld", (void *)lParam,
           GetDlgCtrlID(hWnd), szClass8, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
           (unsigned long)GetWindowLongW(hWnd, GWL_STYLE),
           (unsigned long)GetWindowLongW(hWnd, GWL_EXSTYLE), pos);
    PrintText(hWnd);
    return TRUE;
}

static BOOL CALLBACK PrintWindow(HWND hWnd, LPARAM)
{
    if (!IsWindowVisible(hWnd))
        return TRUE;
    WCHAR szClass[128];
    char szClass8[256];
    RECT rc, rcClient;
    POINT pt = {0, 0};
    GetClassNameW(hWnd, szClass, 128);
    WideCharToMultiByte(CP_UTF8, 0, szClass, -1, szClass8, sizeof(szClass8), NULL, NULL);
    GetWindowRect(hWnd, &rc);
    GetClientRect(hWnd, &rcClient);
    ClientToScreen(hWnd, &pt);
    LRESULT hIcon = Ask(hWnd, WM_GETICON, ICON_SMALL, 0);
    printf("W\t%p\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%08lx\t%08lx\t%d", (void *)hWnd,
           szClass8, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, pt.x, pt.y,
           rcClient.right, rcClient.bottom, (unsigned long)GetWindowLongW(hWnd, GWL_STYLE),
           (unsigned long)GetWindowLongW(hWnd, GWL_EXSTYLE), hIcon != 0);
    PrintText(hWnd);
    EnumChildWindows(hWnd, PrintControl, (LPARAM)hWnd);
    return TRUE;
}

static int Cover(int x, int y, int cx, int cy, int ms)
{
    HWND hWnd = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"", WS_POPUP | WS_VISIBLE, x, y, cx, cy,
                                NULL, NULL, GetModuleHandleW(NULL), NULL);
    DWORD end = GetTickCount() + ms;
    MSG msg;
    while (GetTickCount() < end)
    {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(10);
    }
    DestroyWindow(hWnd);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 7 && wcscmp(argv[1], L"cover") == 0)
        return Cover(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]),
                     _wtoi(argv[6]));
    EnumWindows(PrintWindow, 0);
    fflush(stdout);
    return 0;
}
