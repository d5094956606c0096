#include "state/appstate.h"

// A firm, middle-loud touch for every key.
#define DEFAULT_VELOCITY 100
// Two seconds, the longest a note may sound.
#define DEFAULT_NOTE_LENGTH 10

AppState g_app = {
    NULL,                // hInst
    NULL,                // hMidiOut
    0,                   // nInstrument
    0,                   // nCurrentNote
    0,                   // nTickCount
    0,                   // dwLastTick
    DEFAULT_VELOCITY,    // bVelocity
    DEFAULT_NOTE_LENGTH, // nNoteLength
    NULL,                // hInstrumentBar
    NULL,                // hInstrumentEdit
    NULL,                // hNameEdit
    NULL,                // hNameTip
    NULL,                // hStrengthBar
    NULL,                // hStrengthEdit
    NULL,                // hLengthBar
    NULL,                // hLengthEdit
    FALSE,               // bWritingBox
    FALSE,               // bInitialised
    NULL,                // hPictureDC
    {},                  // bmPicture
    {},                  // rcClient
    NULL,                // hToolbar
    NULL,                // hbrBackground
    NULL,                // hpenPanel
    NULL,                // hfontText
    0,                   // nBaseUnitX
    0,                   // nBaseUnitY
};
