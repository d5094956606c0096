// Stand-in for the platform header in the native test build: just the types,
// constants and functions that the program uses, with their documented values.
// The functions are implemented by the recorder (recorder.cpp).
#ifndef TONEBIRD_FAKE_WINDOWS_H
#define TONEBIRD_FAKE_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK
#define TRUE  1
#define FALSE 0

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef short SHORT;
typedef unsigned int UINT;
// Fixed 32-bit types rather than long, which is 64 bits on many native compilers, so that tick
// differences wrap and structure fields keep their size as on the platform.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef char CHAR;
// Takes the compiler's own width, often 4 bytes off Windows, so that L"" literals fit without
// conversion. Byte counts must come from sizeof, not from an assumed 2 bytes.
typedef wchar_t WCHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef DWORD COLORREF;

// Each name becomes a pointer to a struct of its own that is never defined, so passing an HDC
// where an HWND is due fails to compile. The use supplies the closing semicolon.
#define DECLARE_FAKE_HANDLE(name)                                                                  \
    struct name##__;                                                                               \
    typedef struct name##__ *name
DECLARE_FAKE_HANDLE(HWND);
DECLARE_FAKE_HANDLE(HINSTANCE);
DECLARE_FAKE_HANDLE(HDC);
DECLARE_FAKE_HANDLE(HBITMAP);
DECLARE_FAKE_HANDLE(HBRUSH);
DECLARE_FAKE_HANDLE(HPEN);
typedef void *HGDIOBJ; // any GDI object converts to it, as on the platform
DECLARE_FAKE_HANDLE(HICON);
DECLARE_FAKE_HANDLE(HFONT);

typedef struct tagRECT
{
    LONG left, top, right, bottom;
} RECT;

typedef struct tagPOINT
{
    LONG x, y;
} POINT;

typedef struct tagBITMAP
{
    LONG bmType, bmWidth, bmHeight, bmWidthBytes;
    WORD bmPlanes, bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

#define LF_FACESIZE 32

typedef struct tagLOGFONTW
{
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    // Counts WCHARs and includes the terminating null, so a name has at most 31 characters.
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW;

typedef struct tagTEXTMETRICW
{
    LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth,
        tmMaxCharWidth, tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
    WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
    BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
} TEXTMETRICW;

typedef int(CALLBACK *FONTENUMPROCW)(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM);

typedef struct tagPAINTSTRUCT
{
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore, fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT;

typedef struct tagMSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// Both halves come from the low 32 bits and are unsigned. A WM_COMMAND wParam of 0x03000005 splits
// into identifier 5 and code 0x0300, EN_CHANGE. A signed half needs a cast to SHORT, since -1
// comes back as 65535.
#define LOWORD(l)          ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l)          ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
// The high half is widened to DWORD before the shift; a bare WORD would be promoted to int, and
// 0x8000 << 16 would run into its sign bit.
#define MAKELONG(lo, hi)   ((LONG)(((WORD)(lo)) | ((DWORD)((WORD)(hi))) << 16))
// Going through DWORD keeps the upper half of a 64-bit value zero. MAKELONG(0, 0x8000) is negative
// and, converted directly, would become 0xFFFFFFFF80000000 instead of 0x80000000.
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
// Red takes the lowest byte: RGB(1, 2, 3) is 0x030201. Each part is cut to a byte, so 256 becomes
// 0.
#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

#define WM_CLOSE      0x0010
#define WM_PAINT      0x000F
#define WM_QUIT       0x0012
#define WM_SETCURSOR  0x0020
#define WM_MOUSEMOVE  0x0200
#define HTCLIENT      1
#define WM_SETICON    0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND    0x0111
#define WM_TIMER      0x0113
#define WM_HSCROLL    0x0114
#define WM_KEYDOWN    0x0100
#define WM_KEYUP      0x0101
#define WM_CHAR       0x0102
#define WM_SYSKEYDOWN 0x0104

#define VK_RETURN   0x0D
#define VK_CONTROL  0x11
#define VK_MENU     0x12
#define VK_ESCAPE   0x1B
// These flags apply to HIWORD(lParam) of a key message, not to lParam itself. For 0x411E0001 the
// high word is 0x411E: both flags are set, and LOBYTE of it gives the scan code 0x1E.
#define KF_EXTENDED 0x0100
#define KF_REPEAT   0x4000
#define LOBYTE(w)   ((BYTE)((DWORD_PTR)(w)&0xff))

// Being 0, it makes a click's WM_COMMAND wParam equal to the bare control identifier. The edit box
// codes below are not 0, so the high word must be checked to tell them apart.
#define BN_CLICKED     0
#define BM_GETSTATE    0x00F2
#define BM_SETSTATE    0x00F3
#define BST_PUSHED     0x0004
#define EM_SETREADONLY 0x00CF

#define EN_SETFOCUS  0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE    0x0300
#define EN_UPDATE    0x0400

#define IDCANCEL 2
#define IDYES    6
#define IDNO     7

#define MB_YESNO        0x00000004L
#define MB_ICONQUESTION 0x00000020L

#define SW_SHOWNORMAL 1
#define SB_CTL        2

// The code is in the low word of WM_HSCROLL's wParam. The high word holds a position for the two
// thumb codes only; for the others the current position must be asked for.
#define SB_LINELEFT      0
#define SB_LINERIGHT     1
#define SB_PAGELEFT      2
#define SB_PAGERIGHT     3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK    5
#define SB_LEFT          6
#define SB_RIGHT         7
#define SB_ENDSCROLL     8

#define ICON_SMALL  0
#define ICON_BIG    1
#define IMAGE_ICON  1
#define SM_CXICON   11
#define SM_CYICON   12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

#define WS_POPUP   0x80000000L
#define WS_CHILD   0x40000000L
#define WS_VISIBLE 0x10000000L

// The cast matches the int parameters of CreateWindowExW; the bare constant is unsigned.
#define CW_USEDEFAULT ((int)0x80000000)
#define WM_USER       0x0400

#define SYSTEM_FONT                 13
#define GGI_MARK_NONEXISTING_GLYPHS 0x0001
#define SHIFTJIS_CHARSET            128
#define PS_SOLID                    0
#define SRCCOPY                     0x00CC0020

// The program's entry, as the platform declares it.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// KERNEL
int lstrlenW(LPCWSTR lpString);
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// USER
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
// Returns 0 for WM_QUIT but -1 on an error, so a loop that tests only for nonzero would go on
// after a failure.
BOOL GetMessageW(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG *lpMsg);
LRESULT DispatchMessageW(const MSG *lpMsg);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
void PostQuitMessage(int nExitCode);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
HWND GetFocus(void);
HWND SetFocus(HWND hWnd);
BOOL IsChild(HWND hWndParent, HWND hWnd);
SHORT GetKeyState(int nVirtKey);
BOOL GetClientRect(HWND hWnd, RECT *lpRect);
BOOL MapDialogRect(HWND hDlg, RECT *lpRect);
BOOL IsRectEmpty(const RECT *lprc);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// Setting an edit box's text sends EN_CHANGE to its parent before this returns, so the dialog
// procedure is entered again in the middle of the call.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, void *hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
// A second call with the same window and identifier replaces the running timer instead of adding
// one.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
// Wraps to 0 after 2^32 ms, so compare times by DWORD subtraction: from 0xFFFFFFFB to 5 gives 10.
DWORD GetTickCount(void);
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
int GetSystemMetrics(int nIndex);
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HDC BeginPaint(HWND hWnd, PAINTSTRUCT *lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);

// GDI
HDC CreateCompatibleDC(HDC hdc);
// Returns the object that was selected before. Keep it and select it back before EndPaint, since
// the recorder counts contexts returned with the program's objects still in them.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);
int GetObjectA(HANDLE h, int c, LPVOID pv);
int GetObjectW(HANDLE h, int c, LPVOID pv);
HGDIOBJ GetStockObject(int i);
HFONT CreateFontIndirectW(const LOGFONTW *lplf);
int EnumFontFamiliesExW(HDC hdc, LOGFONTW *lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam,
                        DWORD dwFlags);
DWORD GetGlyphIndicesW(HDC hdc, LPCWSTR lpstr, int c, WORD *pgi, DWORD fl);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF SetTextColor(HDC hdc, COLORREF color);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

#endif
