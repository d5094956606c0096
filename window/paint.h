// The window's own surface, under its controls.
#ifndef TONEBIRD_PAINT_H
#define TONEBIRD_PAINT_H

#include <windows.h>

// Makes the drawing objects and measures the dialog unit, once.
void InitPainting(HWND hWnd);
void OnPaint(HWND hWnd, WPARAM wParam, LPARAM lParam);

#endif
