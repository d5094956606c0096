// The least that the piano's window can cost: the same template, toolbar and
// picture, the MIDI mapper opened, and a procedure that does nothing more than
// send a key's note-on, so that a click can be timed against the piano's.
#include <windows.h>
#include <mmsystem.h>

#include "resources/resource.h"
#include "resources/toolbar.h"

static HMIDIOUT s_hMidiOut;

static INT_PTR CALLBACK FloorDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    static BOOL s_bInitialised;
    if (uMsg == WM_INITDIALOG && !s_bInitialised)
    {
        s_bInitialised = TRUE;
        HINSTANCE hInst = GetModuleHandleW(NULL);
        HDC hdc = GetDC(hWnd);
        HDC hPictureDC = CreateCompatibleDC(hdc);
        SelectObject(hPictureDC, LoadBitmapW(hInst, L"MYBMP"));
        ReleaseDC(hWnd, hdc);
        CreateExitToolbar(hWnd, hInst);
        midiOutOpen(&s_hMidiOut, MIDI_MAPPER, 0, 0, CALLBACK_NULL);
    }
    else if (uMsg == WM_COMMAND && LOWORD(wParam) == IDC_KEY_C4)
    {
        midiOutShortMsg(s_hMidiOut, 0x00643C90);
    }
    else if (uMsg == WM_CLOSE)
    {
        PostQuitMessage(0);
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    HWND hWnd = CreateDialogParamW(hInstance, L"ID_MUSIC_DLG", NULL, FloorDialogProc, 0);
    if (hWnd == NULL)
        return 1;
    ShowWindow(hWnd, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
