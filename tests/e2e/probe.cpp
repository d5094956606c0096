// Reads the visible top-level windows and their controls from outside the
// program under test, as tab-separated lines on standard output:
//   W hwnd class screen-x y w h client-x y w h style exstyle small-icon answers text
//   C parent id class screen-x y w h style exstyle pos text
//   F id-of-the-control-with-the-focus (0 for none)
// where pos is a scroll bar's position, the first character an edit box shows,
// or a button's state (BM_GETSTATE: 4 while it is shown pushed).
// "tbprobe cover X Y W H MS" instead puts a plain window over that screen area
// for MS milliseconds, so the windows underneath have to repaint.
// "tbprobe storm COUNT REPAINTS START" posts COUNT random messages to the
// piano's window (from a sequence that START fixes), then has it repaint
// REPAINTS times, each time at once, and prints what it did. Last it sets the
// instrument and the strength to 77, the length to 0.6 s, and plays the middle C.
// "tbprobe windows" prints how many windows the piano's process has.
// "tbprobe play PROGRAM NOTE MS" opens the MIDI mapper and at once, as a MIDI
// player does, sends a program change and a note-on; the note-off MS later.
// "tbprobe play PROGRAM NOTE MS UNTIL" then keeps the device open until the
// file UNTIL exists (30 s at most), so that a test can see what the device
// made of its host before the program ends.
// For the benchmark: "tbprobe repaint N" times N repaints of the whole window,
// each made at once, and prints the median and the slowest in microseconds;
// "tbprobe drain KIND N" posts N messages of a kind and prints the
// microseconds until the last has been handled.
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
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
    else if (lstrcmpiW(szClass, L"Button") == 0)
        pos = (long)Ask(hWnd, BM_GETSTATE, 0, 0);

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
    // A window busy elsewhere (its program still starting, say) is still found
    // by its caption, which the system keeps; its controls wait until it answers.
    // A program that is only slow (a loaded machine) gets a few seconds; one that
    // the system counts as hung answers nothing at once.
    DWORD_PTR dwIgnored;
    BOOL bAnswers =
        SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &dwIgnored) != 0;
    LRESULT hIcon = bAnswers ? Ask(hWnd, WM_GETICON, ICON_SMALL, 0) : 0;
    printf("W\t%p\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%08lx\t%08lx\t%d\t%d", (void *)hWnd,
           szClass8, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, pt.x, pt.y,
           rcClient.right, rcClient.bottom, (unsigned long)GetWindowLongW(hWnd, GWL_STYLE),
           (unsigned long)GetWindowLongW(hWnd, GWL_EXSTYLE), hIcon != 0, bAnswers);
    if (bAnswers)
    {
        PrintText(hWnd);
        EnumChildWindows(hWnd, PrintControl, (LPARAM)hWnd);
        GUITHREADINFO gti = {sizeof gti};
        GetGUIThreadInfo(GetWindowThreadProcessId(hWnd, NULL), &gti);
        printf("F\t%d\n",
               gti.hwndFocus && IsChild(hWnd, gti.hwndFocus) ? GetDlgCtrlID(gti.hwndFocus) : 0);
    }
    else
    {
        WCHAR szCaption[512];
        char szCaption8[1536];
        int n = InternalGetWindowText(hWnd, szCaption, 512);
        n = WideCharToMultiByte(CP_UTF8, 0, szCaption, n, szCaption8, sizeof(szCaption8) - 1, NULL,
                                NULL);
        szCaption8[n] = 0;
        printf("\t%s\n", szCaption8);
    }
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

static HWND FindPiano(void)
{
    return FindWindowW(L"#32770", L"Tonebird");
}

// The same numbers for the same start, on any system.
static unsigned s_nRandom;
static unsigned Random(void)
{
    s_nRandom = s_nRandom * 1103515245u + 12345u;
    return s_nRandom >> 8;
}

static const WORD s_aKeys[] = {1036, 1037, 1018, 1019, 1031, 1028, 1029, 1032, 1033, 1034,
                               1035, 1040, 1030, 1039, 1041, 1042, 1043, 1044, 1007, 1016,
                               1017, 1009, 1011, 1010, 1012, 1013, 1014, 1015, 1020, 1038};
static const WORD s_aBoxCodes[] = {EN_CHANGE, EN_UPDATE, EN_KILLFOCUS, EN_SETFOCUS};

// Any message the piano has a handler for, and some it has none for, with
// arbitrary parameters; but none that would end it (WM_CLOSE, the exit
// button's command 100) or that Wine itself would take as a call to make
// (a WM_TIMER with a procedure in lParam).
static void RandomMessage(HWND hWnd, const HWND *ahBars, UINT *pMsg, WPARAM *pw, LPARAM *pl)
{
    *pl = 0;
    switch (Random() % 8)
    {
    case 0:
        *pMsg = WM_COMMAND;
        *pw = s_aKeys[Random() % 30];
        break;
    case 1:
        *pMsg = WM_COMMAND;
        *pw = MAKEWPARAM(1001 + Random() % 4, s_aBoxCodes[Random() % 4]);
        *pl = (LPARAM)GetDlgItem(hWnd, LOWORD(*pw));
        break;
    case 2:
        *pMsg = WM_COMMAND;
        *pw = MAKEWPARAM(Random() % 0x10000, Random() % 0x10000);
        if (LOWORD(*pw) == 100)
            *pw += 1;
        *pl = Random() % 2 ? 0 : (LPARAM)Random();
        break;
    case 3:
    case 4:
        *pMsg = WM_HSCROLL;
        *pw = MAKEWPARAM(Random() % 3 ? Random() % 9 : Random() % 0x10000, Random() % 0x10000);
        *pl = Random() % 5 ? (LPARAM)ahBars[Random() % 3] : (LPARAM)Random();
        break;
    case 5:
        *pMsg = WM_TIMER;
        *pw = Random() % 2 ? 100 : Random();
        break;
    case 6:
        *pMsg = Random() % 2 ? WM_PAINT : WM_INITDIALOG;
        *pw = Random();
        break;
    default:
        *pMsg = Random() % 2 ? WM_USER + Random() % 0x100 : WM_MOUSEMOVE;
        *pw = Random();
        *pl = (LPARAM)Random();
        break;
    }
}

static int Storm(int nCount, int nRepaints, unsigned nStart)
{
    HWND hWnd = FindPiano();
    if (hWnd == NULL)
        return 1;
    HWND ahBars[3] = {GetDlgItem(hWnd, 1000), GetDlgItem(hWnd, 1005), GetDlgItem(hWnd, 1006)};
    s_nRandom = nStart;
    int nPosted = 0, nRetries = 0;
    for (int i = 0; i < nCount; i++)
    {
        UINT uMsg;
        WPARAM wParam;
        LPARAM lParam;
        RandomMessage(hWnd, ahBars, &uMsg, &wParam, &lParam);
        while (!PostMessageW(hWnd, uMsg, wParam, lParam) && nRetries < 100000)
        {
            nRetries++; // the queue is full: let it drain a little
            Sleep(1);
        }
        nPosted++;
    }
    // Known last words, behind everything else in the queue: instrument 77,
    // strength 77, length 0.6 s, then the middle C.
    PostMessageW(hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 77), (LPARAM)ahBars[0]);
    PostMessageW(hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 77), (LPARAM)ahBars[1]);
    PostMessageW(hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3), (LPARAM)ahBars[2]);
    PostMessageW(hWnd, WM_COMMAND, 1019, 0);
    DWORD dwStart = GetTickCount();
    for (int i = 0; i < nRepaints; i++)
        RedrawWindow(hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RedrawWindow(hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    printf("posted\t%d\t%d\nrepainted\t%d\t%lu\n", nPosted, nRetries, nRepaints,
           GetTickCount() - dwStart);
    return 0;
}

static BOOL CALLBACK CountChild(HWND, LPARAM lParam)
{
    ((DWORD *)lParam)[1]++;
    return TRUE;
}

// Every window of the process, shown or hidden, with all its descendants.
static BOOL CALLBACK CountWindow(HWND hWnd, LPARAM lParam)
{
    DWORD *pCount = (DWORD *)lParam; // [0] the process, [1] the count
    DWORD dwProcess;
    GetWindowThreadProcessId(hWnd, &dwProcess);
    if (dwProcess == pCount[0])
    {
        pCount[1]++;
        EnumChildWindows(hWnd, CountChild, lParam);
    }
    return TRUE;
}

static int CountWindows(void)
{
    HWND hWnd = FindPiano();
    DWORD aCount[2] = {0, 0};
    if (hWnd == NULL)
        return 1;
    GetWindowThreadProcessId(hWnd, &aCount[0]);
    EnumWindows(CountWindow, (LPARAM)aCount);
    printf("windows\t%lu\n", aCount[1]);
    return 0;
}

static double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return (double)(to.QuadPart - from.QuadPart) * 1e6 / (double)freq.QuadPart;
}

static int CompareDoubles(const void *a, const void *b)
{
    double d = *(const double *)a - *(const double *)b;
    return d < 0 ? -1 : d > 0;
}

static int Repaint(int nTimes)
{
    static double s_adTimes[100000];
    HWND hWnd = FindPiano();
    if (hWnd == NULL || nTimes <= 0 || nTimes > 100000)
        return 1;
    for (int i = 0; i < nTimes; i++)
    {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        RedrawWindow(hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        QueryPerformanceCounter(&t1);
        s_adTimes[i] = Microseconds(t0, t1);
    }
    RedrawWindow(hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    qsort(s_adTimes, nTimes, sizeof(double), CompareDoubles);
    printf("repaint\t%.0f\t%.0f\n", s_adTimes[nTimes / 2], s_adTimes[nTimes - 1]);
    return 0;
}

// Presses the middle C, waits nDelay ms, then keeps the piano painting for
// nHold ms. A window with something to paint takes WM_PAINT before WM_TIMER,
// so the note timer's ticks fall due with none of them read meanwhile.
static int Hold(int nDelay, int nHold)
{
    HWND hWnd = FindPiano();
    if (hWnd == NULL || nDelay < 0 || nHold <= 0)
        return 1;
    PostMessageW(hWnd, WM_COMMAND, 1019, 0);
    Sleep(nDelay);
    DWORD dwStart = GetTickCount();
    int nPaints = 0;
    while (GetTickCount() - dwStart < (DWORD)nHold)
    {
        if (!GetUpdateRect(hWnd, NULL, FALSE))
            nPaints++; // painted since it was last invalidated
        InvalidateRect(hWnd, NULL, FALSE);
    }
    DWORD dwEnd = GetTickCount();
    printf("held\t%lu\t%lu\t%d\n", dwStart, dwEnd, nPaints);
    return 0;
}

// The kinds of message that the piano's procedure has a handler for, but the
// close, which would end it.
static BOOL DrainMessage(HWND hWnd, const WCHAR *pszKind, UINT *pMsg, WPARAM *pw, LPARAM *pl)
{
    *pl = 0;
    if (wcscmp(pszKind, L"key") == 0)
        *pMsg = WM_COMMAND, *pw = 1019;
    else if (wcscmp(pszKind, L"command") == 0)
        *pMsg = WM_COMMAND, *pw = 1008;
    else if (wcscmp(pszKind, L"typing") == 0)
        *pMsg = WM_COMMAND, *pw = MAKEWPARAM(1003, EN_CHANGE), *pl = (LPARAM)GetDlgItem(hWnd, 1003);
    else if (wcscmp(pszKind, L"timer") == 0)
        *pMsg = WM_TIMER, *pw = 100;
    else if (wcscmp(pszKind, L"scroll") == 0)
        *pMsg = WM_HSCROLL, *pw = SB_LINERIGHT, *pl = (LPARAM)GetDlgItem(hWnd, 1000);
    else if (wcscmp(pszKind, L"paint") == 0)
        *pMsg = WM_PAINT, *pw = 0;
    else if (wcscmp(pszKind, L"init") == 0)
        *pMsg = WM_INITDIALOG, *pw = 0;
    else
        return FALSE;
    return TRUE;
}

static int Drain(const WCHAR *pszKind, int nCount)
{
    HWND hWnd = FindPiano();
    UINT uMsg;
    WPARAM wParam;
    LPARAM lParam;
    if (hWnd == NULL || !DrainMessage(hWnd, pszKind, &uMsg, &wParam, &lParam))
        return 1;
    // The last message goes to a box in the same queue, and changes something
    // that can be asked for: once it is seen, everything before it was handled.
    HWND hBox = GetDlgItem(hWnd, 1004);
    static LPARAM s_nMark = 30000;
    LPARAM nMark = ++s_nMark + GetTickCount() % 1000;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < nCount; i++)
        while (!PostMessageW(hWnd, uMsg, wParam, lParam))
            Sleep(1);
    PostMessageW(hBox, EM_SETLIMITTEXT, (WPARAM)nMark, 0);
    DWORD_PTR dwLimit = 0;
    do
    {
        Sleep(1);
        if (!SendMessageTimeoutW(hBox, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, 60000, &dwLimit))
            return 2;
    } while (dwLimit != (DWORD_PTR)nMark);
    QueryPerformanceCounter(&t1);
    printf("drain\t%.0f\n", Microseconds(t0, t1));
    return 0;
}

static int Play(int nProgram, int nNote, int msHold, const wchar_t *pszUntil)
{
    HMIDIOUT hOut;
    if (midiOutOpen(&hOut, MIDI_MAPPER, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return 1;
    midiOutShortMsg(hOut, 0xC0 | nProgram << 8);
    midiOutShortMsg(hOut, 0x90 | nNote << 8 | 100 << 16);
    Sleep(msHold);
    midiOutShortMsg(hOut, 0x80 | nNote << 8);
    Sleep(200); // the note-off on its way before the device closes
    for (DWORD end = GetTickCount() + 30000;
         pszUntil != NULL && GetFileAttributesW(pszUntil) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount() < end;)
        Sleep(20);
    midiOutClose(hOut);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if ((argc == 5 || argc == 6) && wcscmp(argv[1], L"play") == 0)
        return Play(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), argc == 6 ? argv[5] : NULL);
    if (argc == 3 && wcscmp(argv[1], L"repaint") == 0)
        return Repaint(_wtoi(argv[2]));
    if (argc == 4 && wcscmp(argv[1], L"drain") == 0)
        return Drain(argv[2], _wtoi(argv[3]));
    if (argc == 5 && wcscmp(argv[1], L"storm") == 0)
        return Storm(_wtoi(argv[2]), _wtoi(argv[3]), (unsigned)_wtoi(argv[4]));
    if (argc == 4 && wcscmp(argv[1], L"hold") == 0)
        return Hold(_wtoi(argv[2]), _wtoi(argv[3]));
    if (argc == 2 && wcscmp(argv[1], L"windows") == 0)
        return CountWindows();
    if (argc == 7 && wcscmp(argv[1], L"cover") == 0)
        return Cover(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]),
                     _wtoi(argv[6]));
    EnumWindows(PrintWindow, 0);
    fflush(stdout);
    return 0;
}
