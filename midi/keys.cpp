#include <windows.h>
#include <imm.h>

#include "midi/dials.h"
#include "midi/keys.h"
#include "midi/port.h"
#include "resources/resource.h"
#include "state/appstate.h"

struct KeyNote
{
    WORD wId;
    BYTE bNote;     // MIDI note number, 60 is middle C
    BYTE bScanCode; // the computer key that plays it, by its place on the keyboard
};

// The keyboard, left to right. The computer keyboard plays it as two rows of
// a piano: the lower letter row gives the white keys from G3, the home row
// their black keys; the upper letter row goes on from C5, the digits above it
// its black keys. Scan codes, so that a JIS and a US keyboard play alike.
static const KeyNote keyTable[] = {
    // white keys
    {IDC_KEY_G3, 55, 0x2C}, // G3, Z
    {IDC_KEY_A3, 57, 0x2D}, // A3, X
    {IDC_KEY_B3, 59, 0x2E}, // B3, C
    {IDC_KEY_C4, 60, 0x2F}, // C4, V
    {IDC_KEY_D4, 62, 0x30}, // D4, B
    {IDC_KEY_E4, 64, 0x31}, // E4, N
    {IDC_KEY_F4, 65, 0x32}, // F4, M
    {IDC_KEY_G4, 67, 0x33}, // G4, comma
    {IDC_KEY_A4, 69, 0x34}, // A4, full stop
    {IDC_KEY_B4, 71, 0x35}, // B4, slash
    {IDC_KEY_C5, 72, 0x10}, // C5, Q
    {IDC_KEY_D5, 74, 0x11}, // D5, W
    {IDC_KEY_E5, 76, 0x12}, // E5, E
    {IDC_KEY_F5, 77, 0x13}, // F5, R
    {IDC_KEY_G5, 79, 0x14}, // G5, T
    {IDC_KEY_A5, 81, 0x15}, // A5, Y
    {IDC_KEY_B5, 83, 0x16}, // B5, U
    {IDC_KEY_C6, 84, 0x17}, // C6, I
    // black keys
    {IDC_KEY_GS3, 56, 0x1F}, // G#3, S
    {IDC_KEY_AS3, 58, 0x20}, // A#3, D
    {IDC_KEY_CS4, 61, 0x22}, // C#4, G
    {IDC_KEY_DS4, 63, 0x23}, // D#4, H
    {IDC_KEY_FS4, 66, 0x25}, // F#4, K
    {IDC_KEY_GS4, 68, 0x26}, // G#4, L
    {IDC_KEY_AS4, 70, 0x27}, // A#4, semicolon
    {IDC_KEY_CS5, 73, 0x03}, // C#5, 2
    {IDC_KEY_DS5, 75, 0x04}, // D#5, 3
    {IDC_KEY_FS5, 78, 0x06}, // F#5, 5
    {IDC_KEY_GS5, 80, 0x07}, // G#5, 6
    {IDC_KEY_AS5, 82, 0x08}, // A#5, 7
};
#define KEY_COUNT (sizeof(keyTable) / sizeof(keyTable[0]))

// "終了してもよろしいですか?" (is it all right to quit?) and "終了確認" (confirm quit),
// written as escapes so that every compiler reads the same characters.
static const WCHAR szExitQuestion[] =
    L"\u7D42\u4E86\u3057\u3066\u3082\u3088\u308D\u3057\u3044\u3067\u3059\u304B?";
static const WCHAR szExitCaption[] = L"\u7D42\u4E86\u78BA\u8A8D";

static const KeyNote *FindKey(WORD wId)
{
    for (size_t i = 0; i < KEY_COUNT; i++)
        if (keyTable[i].wId == wId)
            return &keyTable[i];
    return NULL;
}

static const KeyNote *FindScanCode(BYTE bScanCode)
{
    for (size_t i = 0; i < KEY_COUNT; i++)
        if (keyTable[i].bScanCode == bScanCode)
            return &keyTable[i];
    return NULL;
}

// The sounding key is shown held down, from its note-on until its note ends;
// hKey is the key that sounds now, or null. Each change of state redraws the
// button, so a key already shown down is left alone; but a button clicked or
// pressed with the space bar clears its own pushed look before it reports
// the click, and then it must be pushed again.
static void ShowSoundingKey(HWND hKey)
{
    if (hKey == g_app.hShownKey)
    {
        if (hKey != NULL && !(SendMessageW(hKey, BM_GETSTATE, 0, 0) & BST_PUSHED))
            SendMessageW(hKey, BM_SETSTATE, TRUE, 0);
        return;
    }
    if (g_app.hShownKey != NULL)
        SendMessageW(g_app.hShownKey, BM_SETSTATE, FALSE, 0);
    if (hKey != NULL)
        SendMessageW(hKey, BM_SETSTATE, TRUE, 0);
    g_app.hShownKey = hKey;
}

static void AskToExit(HWND hWnd)
{
    // The box runs its own loop: the note timer keeps ticking while it is up.
    if (MessageBoxW(hWnd, szExitQuestion, szExitCaption, MB_YESNO | MB_ICONQUESTION) == IDYES)
        SendMessageW(hWnd, WM_CLOSE, 0, 0);
}

void OnCommand(HWND hWnd, WPARAM wParam, LPARAM)
{
    // A box that the program writes only to show a value reports it as
    // commands too; they leave the sounding note and the timer alone.
    if (g_app.bQuietWrite)
        return;

    // Every command silences the sounding note and restarts the note timer;
    // the tick count goes on, so a key pressed k ticks into a count sounds
    // for the length - k ticks that are left.
    ResetMidiPort();
    WORD wId = LOWORD(wParam);
    const KeyNote *pKey = FindKey(wId);
    if (pKey == NULL)
        ShowSoundingKey(NULL); // the reset has cut the note
    SetTimer(hWnd, ID_NOTE_TIMER, NOTE_TICK_MS, NULL);
    g_app.dwLastTick = GetTickCount();

    if (pKey != NULL)
    {
        g_app.nCurrentNote = pKey->bNote;
        SendMidiMessage(MakeNoteOn((BYTE)g_app.nCurrentNote, g_app.bVelocity));
        ShowSoundingKey(GetDlgItem(hWnd, wId));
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
// to the timer's own beat. A tick before the beat it counts (one that no
// timer sent, say) is one tick too, not a clock gone backwards.
static int TicksPassed(void)
{
    LONG lPassed = (LONG)(GetTickCount() - g_app.dwLastTick) / NOTE_TICK_MS;
    if (lPassed < 1)
        lPassed = 1;
    if (lPassed > g_app.nNoteLength)
        lPassed = g_app.nNoteLength; // enough to end any count
    g_app.dwLastTick += (DWORD)lPassed * NOTE_TICK_MS;
    return (int)lPassed;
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
        ShowSoundingKey(NULL);
    }
}

static BOOL IsNumberBox(HWND hCtl)
{
    return hCtl != NULL && (hCtl == g_app.hInstrumentEdit || hCtl == g_app.hStrengthEdit ||
                            hCtl == g_app.hLengthEdit);
}

// Where the keyboard plays: the middle C's key holds the focus.
static void FocusKeyboard(HWND hWnd)
{
    SetFocus(GetDlgItem(hWnd, IDC_KEY_C4));
}

void InitKeyboard(HWND hWnd)
{
    // Where the keyboard plays, an input method would take the letters for a
    // word; only the number boxes keep one, for full-width digits.
    ImmAssociateContextEx(hWnd, NULL, IACE_CHILDREN);
    ImmAssociateContextEx(g_app.hInstrumentEdit, NULL, IACE_DEFAULT);
    ImmAssociateContextEx(g_app.hStrengthEdit, NULL, IACE_DEFAULT);
    ImmAssociateContextEx(g_app.hLengthEdit, NULL, IACE_DEFAULT);
    FocusKeyboard(hWnd);
}

BOOL TranslatePianoKey(HWND hWnd, const MSG *pMsg)
{
    if (pMsg->message != WM_KEYDOWN) // with Alt it is WM_SYSKEYDOWN: the system's
        return FALSE;
    HWND hFocus = GetFocus();
    if (hFocus == NULL || (hFocus != hWnd && !IsChild(hWnd, hFocus)))
        return FALSE; // another window's keys
    if (IsNumberBox(hFocus))
    {
        // Typing goes to the box; Enter and Esc hand the keys back to the
        // piano, and leaving the box shows the value that holds.
        if (pMsg->wParam != VK_RETURN && pMsg->wParam != VK_ESCAPE)
            return FALSE;
        FocusKeyboard(hWnd);
        return TRUE;
    }
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)
        return FALSE;                      // a shortcut
    WORD wKeyFlags = HIWORD(pMsg->lParam); // the scan code, and what the key did
    if (wKeyFlags & KF_EXTENDED)
        return FALSE; // the keypad's slash is not the slash key
    const KeyNote *pKey = FindScanCode(LOBYTE(wKeyFlags));
    if (pKey == NULL)
        return FALSE;
    // Held down, a key repeats: it played when it went down, and only then.
    if (!(wKeyFlags & KF_REPEAT))
        SendMessageW(hWnd, WM_COMMAND, MAKEWPARAM(pKey->wId, BN_CLICKED),
                     (LPARAM)GetDlgItem(hWnd, pKey->wId));
    return TRUE;
}
