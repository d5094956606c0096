// Stand-in for the multimedia header: the MIDI output calls the program makes.
#ifndef TONEBIRD_FAKE_MMSYSTEM_H
#define TONEBIRD_FAKE_MMSYSTEM_H

#include <windows.h>

DECLARE_FAKE_HANDLE(HMIDIOUT);
typedef UINT MMRESULT;

#define MIDI_MAPPER      ((UINT)-1)
#define CALLBACK_NULL    0x00000000L
#define MMSYSERR_NOERROR 0

MMRESULT midiOutOpen(HMIDIOUT *phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutReset(HMIDIOUT hmo);

#endif
