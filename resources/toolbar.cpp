#include <windows.h>
#include <commctrl.h>

#include "resources/resource.h"
#include "resources/toolbar.h"

#define TOOLBAR_STYLE  (WS_CHILD | WS_VISIBLE) // no toolbar styles of its own
#define TOOLBAR_ID     0
#define TOOLBAR_IMAGES 1 // images in IDB_TOOLBAR

static const TBBUTTON tbButtons[] = {
    {0, ID_EXIT, TBSTATE_ENABLED, TBSTYLE_BUTTON, {0}, 0, 0},
};

HWND CreateExitToolbar(HWND hWnd, HINSTANCE hInst)
{
    // Button and image sizes of 0 take the toolbar's standard cell.
    return CreateToolbarEx(hWnd, TOOLBAR_STYLE, TOOLBAR_ID, TOOLBAR_IMAGES, hInst, IDB_TOOLBAR,
                           tbButtons, sizeof(tbButtons) / sizeof(tbButtons[0]), 0, 0, 0, 0,
                           sizeof(TBBUTTON));
}
