// A tooltip that shows a box's whole text where the box is too narrow for it.
#ifndef TONEBIRD_TOOLTIP_H
#define TONEBIRD_TOOLTIP_H

#include <windows.h>

HWND CreateBoxTip(HWND hWnd, HWND hBox, LPCWSTR pszText);
void SetBoxTipText(HWND hTip, HWND hWnd, HWND hBox, LPCWSTR pszText);

#endif
