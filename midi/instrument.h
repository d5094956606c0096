// Choosing the instrument with the scroll bar.
#ifndef TONEBIRD_INSTRUMENT_H
#define TONEBIRD_INSTRUMENT_H

#include <windows.h>

#define INSTRUMENT_MIN 0
#define INSTRUMENT_MAX 127

void ShowInstrumentNumber(void);
void OnHScroll(HWND hWnd, WPARAM wParam, LPARAM lParam);

#endif
