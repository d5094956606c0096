// The keyboard's commands and the timer that ends each note.
#ifndef TONEBIRD_KEYS_H
#define TONEBIRD_KEYS_H

#include <windows.h>

#define ID_NOTE_TIMER 100
#define NOTE_TICK_MS  200

void OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
void OnTimer(HWND hWnd, WPARAM wParam, LPARAM lParam);

// The computer keyboard: no input method where it plays, and the focus there.
void InitKeyboard(HWND hWnd);
// A key of the computer keyboard pressed in the window: plays its piano key
// as a click would and returns TRUE, or returns FALSE and leaves it to the
// control that has the focus, as the loop would have.
BOOL TranslatePianoKey(HWND hWnd, const MSG *pMsg);

#endif
