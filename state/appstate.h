// The state that every handler shares. There is one, alive for the whole run;
// it sits below app/, midi/ and window/ so that each of them can use it.
#ifndef TONEBIRD_APPSTATE_H
#define TONEBIRD_APPSTATE_H

#include <windows.h>
#include <mmsystem.h>

struct AppState
{
    HINSTANCE hInst = NULL;
    HMIDIOUT hMidiOut = NULL;   // null when the mapper could not be opened
    int nInstrument = 0;        // program number, 0 to 127
    int nCurrentNote = 0;       // note of the last key command
    int nTickCount = 0;         // timer ticks counted toward the note-off
    DWORD dwLastTick = 0;       // when the count last moved on, or the timer restarted
    BYTE bVelocity = 100;       // the strength, 1 to 127: a firm, middle-loud touch to start
    int nNoteLength = 10;       // ticks of NOTE_TICK_MS a note lasts, 1 to 10: two seconds to start
    HWND hShownKey = NULL;      // the key shown held down while its note sounds
    HWND hInstrumentBar = NULL; // scroll bar IDC_INSTRUMENT_BAR
    HWND hInstrumentEdit = NULL; // number box IDC_INSTRUMENT_NUMBER
    HWND hNameEdit = NULL;       // IDC_INSTRUMENT_NAME
    HWND hNameTip = NULL;        // shows the whole name where the box is too narrow
    HWND hStrengthBar = NULL;
    HWND hStrengthEdit = NULL;
    HWND hLengthBar = NULL;
    HWND hLengthEdit = NULL;
    BOOL bWritingBox = FALSE;  // set while the program itself writes a box's text
    BOOL bQuietWrite = FALSE;  // ... and that write's reports are not commands to act on
    BOOL bInitialised = FALSE; // WM_INITDIALOG has been handled once
    HDC hPictureDC = NULL;     // holds MYBMP selected for the whole run
    BITMAP bmPicture = {};
    RECT rcClient = {}; // measured once, at initialisation
    HWND hToolbar = NULL;
    // What painting needs, made once: the drawing objects, and the size of a
    // dialog unit, so that the painting keeps its place beside the controls.
    HBRUSH hbrBackground = NULL;
    HPEN hpenPanel = NULL;
    HFONT hfontText = NULL; // has a glyph for every painted character
    int nBaseUnitX = 0, nBaseUnitY = 0;
};

extern AppState g_app;

#endif
