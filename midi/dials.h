// The three bar-and-box pairs that set what the keys play: the instrument, the
// strength (note-on velocity) and the length of a note.
#ifndef TONEBIRD_DIALS_H
#define TONEBIRD_DIALS_H

#include <windows.h>

#define INSTRUMENT_MIN 0
#define INSTRUMENT_MAX 127
#define STRENGTH_MIN   1 // a velocity of 0 would end the note
#define STRENGTH_MAX   127
#define LENGTH_MIN     1 // in ticks of NOTE_TICK_MS
#define LENGTH_MAX     10

// Looks up the controls, gives each bar its range and shows every value.
void InitDials(HWND hWnd);
void OnHScroll(HWND hWnd, WPARAM wParam, LPARAM lParam);
// The mouse over a control: over the name box, the tip that shows the whole name.
void OnSetCursor(HWND hWnd, WPARAM wParam, LPARAM lParam);
// A command from one of the number boxes: typed text sets the value.
void OnDialBoxCommand(HWND hWnd, WORD wId, WORD wCode);

#endif
