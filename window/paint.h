// The window's own surface, under its controls.
#ifndef TONEBIRD_PAINT_H
#define TONEBIRD_PAINT_H

#include <windows.h>

void OnPaint(HWND hWnd, WPARAM wParam, LPARAM lParam);

#endif
