// The state that every handler shares. There is one, alive for the whole run.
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
    BYTE bVelocity;       // second data byte of every note-on
    HWND hInstrumentBar;  // scroll bar IDC_INSTRUMENT_BAR
    HWND hInstrumentEdit; // number box IDC_INSTRUMENT_NUMBER
    HDC hPictureDC;       // holds MYBMP selected for the whole run
    BITMAP bmPicture;
    RECT rcClient; // measured once, at initialisation
    HWND hToolbar;
};

extern AppState g_app;

#endif
