#include "midi/port.h"
#include "state/appstate.h"

// A short message: status in the low byte, then the two data bytes.
static DWORD PackShortMessage(BYTE bStatus, BYTE bData1, BYTE bData2)
{
    return (DWORD)bStatus | ((DWORD)bData1 << 8) | ((DWORD)bData2 << 16);
}

DWORD MakeNoteOn(BYTE bNote, BYTE bVelocity)
{
    return PackShortMessage(MIDI_NOTE_ON, bNote, bVelocity);
}

DWORD MakeNoteOff(BYTE bNote)
{
    return PackShortMessage(MIDI_NOTE_ON, bNote, 0);
}

DWORD MakeProgramChange(BYTE bProgram)
{
    return PackShortMessage(MIDI_PROGRAM_CHANGE, bProgram, 0);
}

// Failures are not examined: without a port the handle stays null, every
// later call fails quietly and the piano works without sound.
void OpenMidiPort(void)
{
    midiOutOpen(&g_app.hMidiOut, MIDI_MAPPER, 0, 0, CALLBACK_NULL);
}

void SendMidiMessage(DWORD dwMessage)
{
    midiOutShortMsg(g_app.hMidiOut, dwMessage);
}

void ResetMidiPort(void)
{
    midiOutReset(g_app.hMidiOut);
}
