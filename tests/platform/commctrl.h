// Stand-in for the common controls header: the toolbar call the program makes.
#ifndef TONEBIRD_FAKE_COMMCTRL_H
#define TONEBIRD_FAKE_COMMCTRL_H

#include <windows.h>

typedef struct _TBBUTTON
{
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
} TBBUTTON;
typedef const TBBUTTON *LPCTBBUTTON;

#define TBSTATE_ENABLED 0x04
#define TBSTYLE_BUTTON  0x00

HWND CreateToolbarEx(HWND hwnd, DWORD ws, UINT wID, int nBitmaps, HINSTANCE hBMInst, UINT_PTR wBMID,
                     LPCTBBUTTON lpButtons, int iNumButtons, int dxButton, int dyButton,
                     int dxBitmap, int dyBitmap, UINT uStructSize);

#endif
