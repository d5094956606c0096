#include <windows.h>

#include "midi/dials.h"
#include "midi/names.h"
#include "midi/port.h"
#include "resources/resource.h"
#include "state/appstate.h"
#include "window/tooltip.h"

enum
{
    DIAL_INSTRUMENT,
    DIAL_STRENGTH,
    DIAL_LENGTH
};

struct Dial
{
    int idBar, idBox;
    HWND *phBar, *phBox; // where AppState keeps the two controls
    int nMin, nMax;
    int nLine, nPage; // steps of the arrows and of a click in the trough
    void (*pfnFormat)(int n, char *pszText);
    BOOL (*pfnParse)(const WCHAR *pszText, int *pn);
};

static void FormatWhole(int n, char *pszText)
{
    wsprintfA(pszText, "%d", n);
}

// Ticks of 200 ms as seconds with one decimal: 10 is "2.0", 2 is "0.4".
static void FormatSeconds(int n, char *pszText)
{
    wsprintfA(pszText, "%d.%d", n / 5, n % 5 * 2);
}

// Typed text may come in full-width form from a Japanese input method.
static int DigitValue(WCHAR c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= 0xFF10 && c <= 0xFF19) // full-width 0 to 9
        return c - 0xFF10;
    return -1;
}

static const WCHAR *SkipBlanks(const WCHAR *p)
{
    while (*p == L' ' || *p == 0x3000) // 0x3000: the ideographic space
        p++;
    return p;
}

// Up to three digits, which every range here fits in, and nothing else but blanks.
static BOOL ParseWhole(const WCHAR *pszText, int *pn)
{
    const WCHAR *p = SkipBlanks(pszText);
    int n = 0, nDigits = 0;
    for (; DigitValue(*p) >= 0; p++)
    {
        if (++nDigits > 3)
            return FALSE; // and no overflow, however long the number typed
        n = n * 10 + DigitValue(*p);
    }
    if (nDigits == 0 || *SkipBlanks(p) != 0)
        return FALSE;
    *pn = n;
    return TRUE;
}

// Seconds with at most one decimal, taken only where they make whole ticks:
// "0.4" is 2 ticks, "1" is 5, "0.5" is none.
static BOOL ParseSeconds(const WCHAR *pszText, int *pn)
{
    const WCHAR *p = SkipBlanks(pszText);
    int nTenths = 0, nDigits = 0;
    for (; DigitValue(*p) >= 0; p++)
    {
        if (++nDigits > 2)
            return FALSE;
        nTenths = nTenths * 10 + DigitValue(*p);
    }
    nTenths *= 10;
    if (*p == L'.' || *p == 0xFF0E) // 0xFF0E: the full-width full stop
    {
        p++;
        if (DigitValue(*p) >= 0)
        {
            nTenths += DigitValue(*p++);
            nDigits++;
        }
    }
    if (nDigits == 0 || *SkipBlanks(p) != 0 || nTenths % 2 != 0)
        return FALSE;
    *pn = nTenths / 2;
    return TRUE;
}

static const Dial dials[] = {
    // A page on the instrument bar is one step as well: every program is worth a listen.
    {IDC_INSTRUMENT_BAR, IDC_INSTRUMENT_NUMBER, &g_app.hInstrumentBar, &g_app.hInstrumentEdit,
     INSTRUMENT_MIN, INSTRUMENT_MAX, 1, 1, FormatWhole, ParseWhole},
    {IDC_STRENGTH_BAR, IDC_STRENGTH_NUMBER, &g_app.hStrengthBar, &g_app.hStrengthEdit, STRENGTH_MIN,
     STRENGTH_MAX, 1, 10, FormatWhole, ParseWhole},
    {IDC_LENGTH_BAR, IDC_LENGTH_NUMBER, &g_app.hLengthBar, &g_app.hLengthEdit, LENGTH_MIN,
     LENGTH_MAX, 1, 2, FormatSeconds, ParseSeconds},
};
#define DIAL_COUNT ((int)(sizeof(dials) / sizeof(dials[0])))

static int DialValue(int iDial)
{
    switch (iDial)
    {
    case DIAL_INSTRUMENT:
        return g_app.nInstrument;
    case DIAL_STRENGTH:
        return g_app.bVelocity;
    }
    return g_app.nNoteLength;
}

static void SetDialValue(int iDial, int n)
{
    switch (iDial)
    {
    case DIAL_INSTRUMENT:
        g_app.nInstrument = n;
        break;
    case DIAL_STRENGTH:
        g_app.bVelocity = (BYTE)n;
        break;
    default:
        g_app.nNoteLength = n;
        break;
    }
}

// Whether the box already shows the text: pszWide, or the plain ASCII pszText.
static BOOL BoxShows(HWND hBox, const char *pszText, LPCWSTR pszWide)
{
    WCHAR szShown[256];
    int n = GetWindowTextW(hBox, szShown, 256), i = 0;
    for (; i < n; i++)
        if (szShown[i] != (pszWide ? pszWide[i] : (WCHAR)(BYTE)pszText[i]))
            return FALSE;
    return pszWide ? pszWide[i] == 0 : pszText[i] == 0;
}

// The program writes a box; the box reports its new text as commands before
// this returns, and the flag keeps that report from being read back as
// typing. The instrument's number box is written every time, and its report
// silences the sounding note and restarts the note timer, as every command
// does. Any other write is made only to change the text, and its report
// changes nothing (bQuietWrite). Returns whether the box was written.
static BOOL WriteBox(HWND hBox, const char *pszText, LPCWSTR pszWide, BOOL bEveryTime)
{
    if (!bEveryTime && BoxShows(hBox, pszText, pszWide))
        return FALSE;
    BOOL bWas = g_app.bWritingBox, bWasQuiet = g_app.bQuietWrite;
    g_app.bWritingBox = TRUE;
    g_app.bQuietWrite = !bEveryTime;
    if (pszWide != NULL)
        SetWindowTextW(hBox, pszWide);
    else
        SetWindowTextA(hBox, pszText);
    g_app.bWritingBox = bWas;
    g_app.bQuietWrite = bWasQuiet;
    return TRUE;
}

static void ShowValueInBox(int iDial, BOOL bEveryTime)
{
    char szText[256];
    dials[iDial].pfnFormat(DialValue(iDial), szText);
    WriteBox(*dials[iDial].phBox, szText, NULL, bEveryTime);
}

static void ShowInstrumentName(HWND hWnd)
{
    LPCWSTR pszName = InstrumentName(g_app.nInstrument);
    if (WriteBox(g_app.hNameEdit, NULL, pszName, FALSE) && g_app.hNameTip != NULL)
        SetBoxTipText(g_app.hNameTip, hWnd, g_app.hNameEdit, pszName);
}

// The new value goes to the box (unless it was typed there), the name, the
// bar, and for the instrument to the port, after the box's reset.
static void SetDial(HWND hWnd, int iDial, int n, BOOL bShowInBox)
{
    const Dial *pDial = &dials[iDial];
    if (n < pDial->nMin)
        n = pDial->nMin;
    if (n > pDial->nMax)
        n = pDial->nMax;
    SetDialValue(iDial, n);

    if (bShowInBox)
        ShowValueInBox(iDial, iDial == DIAL_INSTRUMENT);
    if (iDial == DIAL_INSTRUMENT)
        ShowInstrumentName(hWnd);
    // Moving the thumb redraws the bar there and then: only where it moves.
    if (GetScrollPos(*pDial->phBar, SB_CTL) != n)
        SetScrollPos(*pDial->phBar, SB_CTL, n, TRUE);
    InvalidateRect(*pDial->phBox, NULL, TRUE);
    if (iDial == DIAL_INSTRUMENT)
        SendMidiMessage(MakeProgramChange((BYTE)n));
}

void InitDials(HWND hWnd)
{
    for (int i = 0; i < DIAL_COUNT; i++)
    {
        const Dial *pDial = &dials[i];
        *pDial->phBar = GetDlgItem(hWnd, pDial->idBar);
        *pDial->phBox = GetDlgItem(hWnd, pDial->idBox);
        SetScrollRange(*pDial->phBar, SB_CTL, pDial->nMin, pDial->nMax, TRUE);
        SetScrollPos(*pDial->phBar, SB_CTL, DialValue(i), TRUE);
        ShowValueInBox(i, i == DIAL_INSTRUMENT);
    }
    g_app.hNameEdit = GetDlgItem(hWnd, IDC_INSTRUMENT_NAME);
    SendMessageW(g_app.hNameEdit, EM_SETREADONLY, TRUE, 0); // it names; it takes no typing
    ShowInstrumentName(hWnd);
}

// The mouse comes over a control, which asks the window for a cursor before
// it sees the move. The name's tip is made the first time the mouse comes over
// the name box, in time to watch that move: a tip nobody points at costs the
// start nothing.
void OnSetCursor(HWND hWnd, WPARAM wParam, LPARAM)
{
    if (g_app.hNameTip == NULL && g_app.hNameEdit != NULL && (HWND)wParam == g_app.hNameEdit)
        g_app.hNameTip = CreateBoxTip(hWnd, g_app.hNameEdit, InstrumentName(g_app.nInstrument));
}

static int Scrolled(const Dial *pDial, int n, WORD wCode, WORD wPos)
{
    switch (wCode)
    {
    case SB_LINELEFT:
        return n - pDial->nLine;
    case SB_LINERIGHT:
        return n + pDial->nLine;
    case SB_PAGELEFT:
        return n - pDial->nPage;
    case SB_PAGERIGHT:
        return n + pDial->nPage;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // Clamped by SetDial: a position sent by another program can be anything.
        return wPos;
    }
    return n; // SB_LEFT, SB_RIGHT, SB_ENDSCROLL and any other code
}

// The bar is told by its handle; a message from anything else changes nothing.
void OnHScroll(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    HWND hBar = (HWND)lParam;
    for (int i = 0; i < DIAL_COUNT; i++)
        if (hBar != NULL && hBar == *dials[i].phBar)
        {
            // Whatever the code, SB_ENDSCROLL included: show (and send) the value again.
            SetDial(hWnd, i, Scrolled(&dials[i], DialValue(i), LOWORD(wParam), HIWORD(wParam)),
                    TRUE);
            return;
        }
}

void OnDialBoxCommand(HWND hWnd, WORD wId, WORD wCode)
{
    if (g_app.bWritingBox)
        return;
    for (int i = 0; i < DIAL_COUNT; i++)
    {
        if (wId != dials[i].idBox)
            continue;
        if (wCode == EN_CHANGE)
        {
            WCHAR szTyped[256];
            int n;
            GetWindowTextW(*dials[i].phBox, szTyped, 256);
            if (dials[i].pfnParse(szTyped, &n) && n >= dials[i].nMin && n <= dials[i].nMax)
                SetDial(hWnd, i, n, FALSE);
        }
        else if (wCode == EN_KILLFOCUS)
        {
            ShowValueInBox(i, FALSE); // whatever was left half-typed gives way to the value
        }
        return;
    }
}
