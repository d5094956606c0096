// The toolbar with its one button, the exit command.
#ifndef TONEBIRD_TOOLBAR_H
#define TONEBIRD_TOOLBAR_H

#include <windows.h>

HWND CreateExitToolbar(HWND hWnd, HINSTANCE hInst);

#endif
