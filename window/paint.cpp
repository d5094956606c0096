#include <windows.h>

#include "state/appstate.h"
#include "window/paint.h"

#define BACKGROUND_COLOR   RGB(0, 0, 100)   // dark blue, also the panels' fill
#define PANEL_PEN_COLOR    RGB(255, 0, 255) // magenta
#define PANEL_PEN_WIDTH    2
#define CAPTION_BK_COLOR   RGB(50, 50, 50)  // dark grey
#define CAPTION_TEXT_COLOR RGB(0, 255, 255) // cyan
#define LABEL_BK_COLOR     RGB(255, 255, 0) // yellow
#define LABEL_TEXT_COLOR   RGB(0, 0, 255)   // blue
#define PICTURE_X          400
#define PICTURE_Y          40

struct PaintedText
{
    int x, y;
    const WCHAR *pszText;
};

// Fixed client pixels: they fit the controls where a dialog unit is 11/4 by
// 21/8 pixels, and nothing here scales with it.
static const RECT rcInstrumentPanel = {35, 50, 360, 150};
static const RECT rcSoundPanel = {35, 190, 360, 300};

// The Japanese texts are escapes so that every compiler reads the same characters.
static const PaintedText captions[] = {
    {50, 42, L"\u697D\u5668\u306E\u9078\u629E"}, // 楽器の選択: choice of instrument
    {50, 182, L"\u97F3\u306E\u5F37\u3055\u3068\u9577\u3055"}, // 音の強さと長さ: strength and length
};

static const PaintedText labels[] = {
    {155, 80, L"\u756A"},             // 番: number, after the instrument box
    {200, 80, L"\u697D\u5668\u540D"}, // 楽器名: instrument name
    {70, 221, L"\u5F37\u3055"},       // 強さ: strength
    {70, 266, L"\u9577\u3055"},       // 長さ: length
};

static void DrawPanel(HDC hdc, const RECT *prc)
{
    Rectangle(hdc, prc->left, prc->top, prc->right, prc->bottom);
}

// The system font, asked for in its Japanese character set: on a Japanese
// system that is the system font itself; elsewhere the font mapper picks a
// font of the same size that has the glyphs, where the system font has none.
static HFONT CreateTextFont(void)
{
    LOGFONTW lf;
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(lf), &lf);
    lf.lfCharSet = SHIFTJIS_CHARSET;
    return CreateFontIndirectW(&lf);
}

static void DrawTexts(HDC hdc, const PaintedText *pTexts, int nTexts, COLORREF crBk,
                      COLORREF crText)
{
    // Opaque mode, as the device context starts: each text sits on a box of crBk.
    SetBkColor(hdc, crBk);
    SetTextColor(hdc, crText);
    for (int i = 0; i < nTexts; i++)
        TextOutW(hdc, pTexts[i].x, pTexts[i].y, pTexts[i].pszText, lstrlenW(pTexts[i].pszText));
}

void OnPaint(HWND hWnd, WPARAM, LPARAM)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);

    // The whole client area every time; the system clips to what was invalid.
    HBRUSH hbrBackground = CreateSolidBrush(BACKGROUND_COLOR);
    HGDIOBJ hOldBrush = SelectObject(hdc, hbrBackground);
    Rectangle(hdc, g_app.rcClient.left, g_app.rcClient.top, g_app.rcClient.right,
              g_app.rcClient.bottom);

    HPEN hpenPanel = CreatePen(PS_SOLID, PANEL_PEN_WIDTH, PANEL_PEN_COLOR);
    HGDIOBJ hOldPen = SelectObject(hdc, hpenPanel);
    DrawPanel(hdc, &rcInstrumentPanel);
    DrawPanel(hdc, &rcSoundPanel);

    HFONT hfontText = CreateTextFont();
    HGDIOBJ hOldFont = SelectObject(hdc, hfontText);
    DrawTexts(hdc, captions, sizeof(captions) / sizeof(captions[0]), CAPTION_BK_COLOR,
              CAPTION_TEXT_COLOR);
    DrawTexts(hdc, labels, sizeof(labels) / sizeof(labels[0]), LABEL_BK_COLOR, LABEL_TEXT_COLOR);

    // Without a picture its size is zero and nothing is copied.
    BitBlt(hdc, PICTURE_X, PICTURE_Y, g_app.bmPicture.bmWidth, g_app.bmPicture.bmHeight,
           g_app.hPictureDC, 0, 0, SRCCOPY);

    // Selected objects cannot be deleted: put the originals back first.
    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    SelectObject(hdc, hOldFont);
    DeleteObject(hbrBackground);
    DeleteObject(hpenPanel);
    DeleteObject(hfontText);
    EndPaint(hWnd, &ps);
}
