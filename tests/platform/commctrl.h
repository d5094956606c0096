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
    // Fills the two flag bytes up to offset 16 (4 + 4 + 1 + 1 + 6), so that the pointer-sized
    // dwData lies aligned on a 64-bit build with no hidden padding.
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
} TBBUTTON;
typedef const TBBUTTON *LPCTBBUTTON;

typedef struct tagINITCOMMONCONTROLSEX
{
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX;

#define ICC_BAR_CLASSES 0x00000004

typedef struct tagTOOLINFOW
{
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    // Holds a window handle rather than a number when uFlags has TTF_IDISHWND.
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
    void *lpReserved;
} TOOLINFOW;

// The size without lpReserved. Common controls before version 6 refuse a cbSize that counts the
// last member.
#define TTTOOLINFOW_V2_SIZE offsetof(TOOLINFOW, lpReserved)
#define TOOLTIPS_CLASSW     L"tooltips_class32"
#define TTS_ALWAYSTIP       0x01
#define TTS_NOPREFIX        0x02
#define TTF_IDISHWND        0x0001
#define TTF_SUBCLASS        0x0010
// Numbers above WM_USER belong to a window class, so the same value may mean something else to
// another control.
#define TTM_ADDTOOLW        (WM_USER + 50)
#define TTM_UPDATETIPTEXTW  (WM_USER + 57)

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce);

#define TBSTATE_ENABLED 0x04
#define TBSTYLE_BUTTON  0x00

HWND CreateToolbarEx(HWND hwnd, DWORD ws, UINT wID, int nBitmaps, HINSTANCE hBMInst, UINT_PTR wBMID,
                     LPCTBBUTTON lpButtons, int iNumButtons, int dxButton, int dyButton,
                     int dxBitmap, int dyBitmap, UINT uStructSize);

#endif
