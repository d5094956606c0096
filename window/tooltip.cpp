#include <windows.h>
#include <commctrl.h>

#include "state/appstate.h"
#include "window/tooltip.h"

// The box is the tool; the tip watches the mouse over it by itself (TTF_SUBCLASS).
static TOOLINFOW BoxTool(HWND hWnd, HWND hBox, LPCWSTR pszText)
{
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V2_SIZE; // the size that every version of the controls takes
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hWnd;
    ti.uId = (UINT_PTR)hBox;
    ti.lpszText = (LPWSTR)pszText;
    return ti;
}

HWND CreateBoxTip(HWND hWnd, HWND hBox, LPCWSTR pszText)
{
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES}; // the tooltip's class
    InitCommonControlsEx(&icc);
    HWND hTip = CreateWindowExW(0, TOOLTIPS_CLASSW, NULL, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hWnd,
                                NULL, g_app.hInst, NULL);
    TOOLINFOW ti = BoxTool(hWnd, hBox, pszText);
    SendMessageW(hTip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
    return hTip;
}

void SetBoxTipText(HWND hTip, HWND hWnd, HWND hBox, LPCWSTR pszText)
{
    TOOLINFOW ti = BoxTool(hWnd, hBox, pszText);
    SendMessageW(hTip, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
}
