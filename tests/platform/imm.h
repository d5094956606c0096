// Stand-in for the platform's imm.h: the input method calls the program makes.
#ifndef TONEBIRD_FAKE_IMM_H
#define TONEBIRD_FAKE_IMM_H

#include <windows.h>

DECLARE_FAKE_HANDLE(HIMC);

#define IACE_CHILDREN 0x0001
#define IACE_DEFAULT  0x0010

BOOL ImmAssociateContextEx(HWND hWnd, HIMC hIMC, DWORD dwFlags);

#endif
