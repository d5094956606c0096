#include <windows.h>

#include "midi/dials.h"
#include "midi/keys.h"
#include "midi/port.h"
#include "resources/resource.h"
#include "state/appstate.h"

struct KeyNote
{
    WORD wId;
    BYTE bNote; // MIDI note number, 60 is middle C
};

// The keyboard, left to right.
static const KeyNote keyTable[] = {
    // white keys
    {IDC_KEY_G3, 55}, // G3
    {IDC_KEY_A3, 57}, // A3
    {IDC_KEY_B3, 59}, // B3
    {IDC_KEY_C4, 60}, // C4
    {IDC_KEY_D4, 62}, // D4
    {IDC_KEY_E4, 64}, // E4
    {IDC_KEY_F4, 65}, // F4
    {IDC_KEY_G4, 67}, // G4
    {IDC_KEY_A4, 69}, // A4
    {IDC_KEY_B4, 71}, // B4
    {IDC_KEY_C5, 72}, // C5
    {IDC_KEY_D5, 74}, // D5
    {IDC_KEY_E5, 76}, // E5
    {IDC_KEY_F5, 77}, // F5
    {IDC_KEY_G5, 79}, // G5
    {IDC_KEY_A5, 81}, // A5
    {IDC_KEY_B5, 83}, // B5
    {IDC_KEY_C6, 84}, // C6
    // black keys
    {IDC_KEY_GS3, 56}, // G#3
    {IDC_KEY_AS3, 58}, // A#3
    {IDC_KEY_CS4, 61}, // C#4
    {IDC_KEY_DS4, 63}, // D#4
    {IDC_KEY_FS4, 66}, // F#4
    {IDC_KEY_GS4, 68}, // G#4
    {IDC_KEY_AS4, 70}, // A#4
    {IDC_KEY_CS5, 73}, // C#5
    {IDC_KEY_DS5, 75}, // D#5
    {IDC_KEY_FS5, 78}, // F#5
    {IDC_KEY_GS5, 80}, // G#5
    {IDC_KEY_AS5, 82}, // A#5
};

// "終了してもよろしいですか?" (is it all right to quit?) and "終了確認" (confirm quit),
// written as escapes so that every compiler reads the same characters.
static const WCHAR szExitQuestion[] =
    L"\u7D42\u4E86\u3057\u3066\u3082\u3088\u308D\u3057\u3044\u3067\u3059\u304B?";
static const WCHAR szExitCaption[] = L"\u7D42\u4E86\u78BA\u8A8D";

static const KeyNote *FindKey(WORD wId)
{
    for (size_t i = 0; i < sizeof(keyTable) / sizeof(keyTable[0]); i++)
        if (keyTable[i].wId == wId)
            return &keyTable[i];
    return NULL;
}

static void AskToExit(HWND hWnd)
{
    // The box runs its own loop: the note timer keeps ticking while it is up.
    if (MessageBoxW(hWnd, szExitQuestion, szExitCaption, MB_YESNO | MB_ICONQUESTION) == IDYES)
        SendMessageW(hWnd, WM_CLOSE, 0, 0);
}

void OnCommand(HWND hWnd, WPARAM wParam, LPARAM)
{
    // Every command silences the sounding note and restarts the note timer;
    // the tick count goes on, so a key pressed k ticks into a count sounds
    // for the length - k ticks that are left.
    ResetMidiPort();
    SetTimer(hWnd, ID_NOTE_TIMER, NOTE_TICK_MS, NULL);
    g_app.dwLastTick = GetTickCount();

    WORD wId = LOWORD(wParam);
    const KeyNote *pKey = FindKey(wId);
    if (pKey != NULL)
    {
        g_app.nCurrentNote = pKey->bNote;
        SendMidiMessage(MakeNoteOn((BYTE)g_app.nCurrentNote, g_app.bVelocity));
    }
    else if (wId == ID_EXIT)
    {
        AskToExit(hWnd);
    }
    else
    {
        OnDialBoxCommand(hWnd, wId, HIWORD(wParam));
    }
}

// The ticks a WM_TIMER stands for. The system keeps at most one waiting, so
// after the window was busy one message may stand for several ticks. A tick
// that reads a little early on the clock still counts as one; the count keeps
// to the timer's own beat.
static int TicksPassed(void)
{
    DWORD dwPassed = (GetTickCount() - g_app.dwLastTick) / NOTE_TICK_MS;
    if (dwPassed < 1)
        dwPassed = 1;
    if (dwPassed > (DWORD)g_app.nNoteLength)
        dwPassed = (DWORD)g_app.nNoteLength; // enough to end any count
    g_app.dwLastTick += dwPassed * NOTE_TICK_MS;
    return (int)dwPassed;
}

void OnTimer(HWND hWnd, WPARAM, LPARAM)
{
    // At or past the length: a length shortened below the count ends the note now.
    g_app.nTickCount += TicksPassed();
    if (g_app.nTickCount >= g_app.nNoteLength)
    {
        g_app.nTickCount = 0;
        SendMidiMessage(MakeNoteOff((BYTE)g_app.nCurrentNote));
        KillTimer(hWnd, ID_NOTE_TIMER);
    }
}
