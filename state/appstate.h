// The state that every handler shares. There is one, alive for the whole run;
// it sits below app/, midi/ and window/ so that each of them can use it.
#ifndef TONEBIRD_APPSTATE_H
#define TONEBIRD_APPSTATE_H

#include <windows.h>
#include <mmsystem.h>

struct AppState
{
    HINSTANCE hInst;
    HMIDIOUT hMidiOut;    // null when the mapper could not be opened
    int nInstrument;      // program number, 0 to 127
    int nCurrentNote;     // note of the last key command
    int nTickCount;       // timer ticks counted toward the note-off
    DWORD dwLastTick;     // when the count last moved on, or the timer restarted
    BYTE bVelocity;       // the strength: second data byte of every note-on, 1 to 127
    int nNoteLength;      // ticks of NOTE_TICK_MS a note lasts, 1 to 10
    HWND hInstrumentBar;  // scroll bar IDC_INSTRUMENT_BAR
    HWND hInstrumentEdit; // number box IDC_INSTRUMENT_NUMBER
    HWND hNameEdit;       // IDC_INSTRUMENT_NAME
    HWND hNameTip;        // shows the whole name where the box is too narrow
    HWND hStrengthBar;
    HWND hStrengthEdit;
    HWND hLengthBar;
    HWND hLengthEdit;
    BOOL bWritingBox;  // set while the program itself writes a box's text
    BOOL bInitialised; // WM_INITDIALOG has been handled once
    HDC hPictureDC;    // holds MYBMP selected for the whole run
    BITMAP bmPicture;
    RECT rcClient; // measured once, at initialisation
    HWND hToolbar;
    // What painting needs, made once: the drawing objects, and the size of a
    // dialog unit, so that the painting keeps its place beside the controls.
    HBRUSH hbrBackground;
    HPEN hpenPanel;
    HFONT hfontText; // has a glyph for every painted character
    int nBaseUnitX, nBaseUnitY;
};

extern AppState g_app;

#endif
