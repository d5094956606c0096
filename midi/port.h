// The one MIDI output port (the MIDI mapper) and the channel-1 messages sent to it.
#ifndef TONEBIRD_PORT_H
#define TONEBIRD_PORT_H

#include <windows.h>
#include <mmsystem.h>

#define MIDI_NOTE_ON        0x90 // channel 1; a velocity of 0 ends the note
#define MIDI_PROGRAM_CHANGE 0xC0 // channel 1

DWORD MakeNoteOn(BYTE bNote, BYTE bVelocity);
DWORD MakeNoteOff(BYTE bNote);
DWORD MakeProgramChange(BYTE bProgram);

void OpenMidiPort(void);
void SendMidiMessage(DWORD dwMessage);
void ResetMidiPort(void);

#endif
