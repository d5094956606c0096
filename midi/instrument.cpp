#include <windows.h>

#include "app/appstate.h"
#include "midi/instrument.h"
#include "midi/port.h"

static int ClampInstrument(int n)
{
    if (n < INSTRUMENT_MIN)
        return INSTRUMENT_MIN;
    if (n > INSTRUMENT_MAX)
        return INSTRUMENT_MAX;
    return n;
}

// The box reports its new text to OnCommand before this returns, which
// silences the sounding note and restarts the note timer.
void ShowInstrumentNumber(void)
{
    char szNumber[256];
    wsprintfA(szNumber, "%d", g_app.nInstrument);
    SetWindowTextA(g_app.hInstrumentEdit, szNumber);
}

// Every bar of the window lands here; lParam is not looked at.
void OnHScroll(HWND, WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam))
    {
    case SB_LINELEFT:
    case SB_PAGELEFT: // one step, not a page
        g_app.nInstrument = ClampInstrument(g_app.nInstrument - 1);
        break;
    case SB_LINERIGHT:
    case SB_PAGERIGHT:
        g_app.nInstrument = ClampInstrument(g_app.nInstrument + 1);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // A position from another bar or another program may lie beyond 127;
        // unclamped it would spill into the message's next data byte.
        g_app.nInstrument = ClampInstrument(HIWORD(wParam));
        break;
    }

    // Whatever the code, SB_ENDSCROLL included: show and send the number again.
    ShowInstrumentNumber();
    SetScrollPos(g_app.hInstrumentBar, SB_CTL, g_app.nInstrument, TRUE);
    InvalidateRect(g_app.hInstrumentEdit, NULL, TRUE);
    SendMidiMessage(MakeProgramChange((BYTE)g_app.nInstrument));
}
