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

// Every position below is in pixels where a dialog unit is 11/4 by 21/8
// pixels (base units of 11 x 21), and scaled from there by the window's own
// base units, so that the drawing stays with the controls whatever the font.
#define LAYOUT_BASE_X 11
#define LAYOUT_BASE_Y 21

struct PaintedText
{
    int x, y;
    const WCHAR *pszText;
};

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

#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

static int ScaleX(int x)
{
    return MulDiv(x, g_app.nBaseUnitX, LAYOUT_BASE_X);
}

static int ScaleY(int y)
{
    return MulDiv(y, g_app.nBaseUnitY, LAYOUT_BASE_Y);
}

static BOOL HasGlyphs(HDC hdc, const PaintedText *pTexts, int nTexts)
{
    for (int i = 0; i < nTexts; i++)
    {
        WORD aGlyphs[16];
        int n = lstrlenW(pTexts[i].pszText);
        if (n > COUNT(aGlyphs))
            return FALSE;
        if (GetGlyphIndicesW(hdc, pTexts[i].pszText, n, aGlyphs, GGI_MARK_NONEXISTING_GLYPHS) !=
            (DWORD)n)
            return FALSE;
        for (int j = 0; j < n; j++)
            if (aGlyphs[j] == 0xFFFF)
                return FALSE;
    }
    return TRUE;
}

// The font's own glyphs, not those that font linking might lend at drawing
// time: a link that the system lacks leaves nothing but empty boxes.
static BOOL DrawsEveryText(HDC hdc, HFONT hFont)
{
    HGDIOBJ hOldFont = SelectObject(hdc, hFont);
    BOOL bAll = HasGlyphs(hdc, captions, COUNT(captions)) && HasGlyphs(hdc, labels, COUNT(labels));
    SelectObject(hdc, hOldFont);
    return bAll;
}

struct FontSearch
{
    HDC hdc;
    LOGFONTW lf; // the size and weight wanted
    HFONT hFound;
};

static int CALLBACK TryFace(const LOGFONTW *plf, const TEXTMETRICW *, DWORD, LPARAM lParam)
{
    FontSearch *pSearch = (FontSearch *)lParam;
    if (plf->lfFaceName[0] == L'@') // the same face, turned for vertical writing
        return TRUE;
    LOGFONTW lf = pSearch->lf;
    lstrcpynW(lf.lfFaceName, plf->lfFaceName, LF_FACESIZE);
    HFONT hFont = CreateFontIndirectW(&lf);
    if (DrawsEveryText(pSearch->hdc, hFont))
    {
        pSearch->hFound = hFont;
        return FALSE; // found: stop here
    }
    DeleteObject(hFont);
    return TRUE;
}

// The system font's size and weight, in a face that has every painted
// character: the font mapper's choice for the Japanese character set where it
// has them, for the system font's face and then for none; otherwise the first
// Japanese face that the system lists and does. Asked by character set alone,
// the mapper finds a Japanese face at once; listing the faces goes through
// every font on the system, and is the last resort.
static HFONT CreateTextFont(HDC hdc)
{
    FontSearch search = {hdc, {}, NULL};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(search.lf), &search.lf);
    search.lf.lfCharSet = SHIFTJIS_CHARSET;
    HFONT hMapped = CreateFontIndirectW(&search.lf);
    if (DrawsEveryText(hdc, hMapped))
        return hMapped;

    search.lf.lfWidth = 0; // each face in its own proportions
    search.lf.lfFaceName[0] = L'\0';
    HFONT hJapanese = CreateFontIndirectW(&search.lf);
    if (DrawsEveryText(hdc, hJapanese))
    {
        DeleteObject(hMapped);
        return hJapanese;
    }
    DeleteObject(hJapanese);

    LOGFONTW lfJapanese = {};
    lfJapanese.lfCharSet = SHIFTJIS_CHARSET;
    EnumFontFamiliesExW(hdc, &lfJapanese, TryFace, (LPARAM)&search, 0);
    if (search.hFound == NULL)
        return hMapped; // no better choice on this system
    DeleteObject(hMapped);
    return search.hFound;
}

// The brush, pen and font live for the whole run: painting makes nothing.
void InitPainting(HWND hWnd)
{
    RECT rcBaseUnits = {0, 0, 4, 8}; // one base unit is 4 dialog units across, 8 down
    MapDialogRect(hWnd, &rcBaseUnits);
    g_app.nBaseUnitX = rcBaseUnits.right;
    g_app.nBaseUnitY = rcBaseUnits.bottom;

    g_app.hbrBackground = CreateSolidBrush(BACKGROUND_COLOR);
    g_app.hpenPanel = CreatePen(PS_SOLID, PANEL_PEN_WIDTH, PANEL_PEN_COLOR);
    HDC hdc = GetDC(hWnd);
    g_app.hfontText = CreateTextFont(hdc);
    ReleaseDC(hWnd, hdc);
}

static void DrawPanel(HDC hdc, const RECT *prc)
{
    Rectangle(hdc, ScaleX(prc->left), ScaleY(prc->top), ScaleX(prc->right), ScaleY(prc->bottom));
}

static void DrawTexts(HDC hdc, const PaintedText *pTexts, int nTexts, COLORREF crBk,
                      COLORREF crText)
{
    // Opaque mode, as the device context starts: each text sits on a box of crBk.
    SetBkColor(hdc, crBk);
    SetTextColor(hdc, crText);
    for (int i = 0; i < nTexts; i++)
        TextOutW(hdc, ScaleX(pTexts[i].x), ScaleY(pTexts[i].y), pTexts[i].pszText,
                 lstrlenW(pTexts[i].pszText));
}

void OnPaint(HWND hWnd, WPARAM, LPARAM)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);
    if (IsRectEmpty(&ps.rcPaint)) // a WM_PAINT that nothing made invalid
    {
        EndPaint(hWnd, &ps);
        return;
    }

    // The whole client area every time, inside the default pen's thin black
    // line; the system clips to what was invalid.
    HGDIOBJ hOldBrush = SelectObject(hdc, g_app.hbrBackground);
    Rectangle(hdc, g_app.rcClient.left, g_app.rcClient.top, g_app.rcClient.right,
              g_app.rcClient.bottom);

    HGDIOBJ hOldPen = SelectObject(hdc, g_app.hpenPanel);
    DrawPanel(hdc, &rcInstrumentPanel);
    DrawPanel(hdc, &rcSoundPanel);

    HGDIOBJ hOldFont = SelectObject(hdc, g_app.hfontText);
    DrawTexts(hdc, captions, COUNT(captions), CAPTION_BK_COLOR, CAPTION_TEXT_COLOR);
    DrawTexts(hdc, labels, COUNT(labels), LABEL_BK_COLOR, LABEL_TEXT_COLOR);

    // Without a picture its size is zero and nothing is copied.
    BitBlt(hdc, ScaleX(PICTURE_X), ScaleY(PICTURE_Y), g_app.bmPicture.bmWidth,
           g_app.bmPicture.bmHeight, g_app.hPictureDC, 0, 0, SRCCOPY);

    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    SelectObject(hdc, hOldFont);
    EndPaint(hWnd, &ps);
}
