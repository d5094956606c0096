// The keyboard's commands and the timer that ends each note.
#ifndef TONEBIRD_KEYS_H
#define TONEBIRD_KEYS_H

#include <windows.h>

#define ID_NOTE_TIMER 100
#define NOTE_TICK_MS  200

void OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
void OnTimer(HWND hWnd, WPARAM wParam, LPARAM lParam);

#endif
