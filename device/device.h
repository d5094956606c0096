// The MIDI device's rooms and what they share: the driver's entry points
// (driver.cpp), its link to the synthesizer host (link.cpp), its log (log.cpp)
// and the channel memory that a new link replays (channels.cpp).
#ifndef TONEBIRD_DEVICE_H
#define TONEBIRD_DEVICE_H

#include <winsock2.h>
#include <windows.h>

#include "device/channels.h"

extern CRITICAL_SECTION csDevice; // winmm may call from any thread of the client
extern ChannelMemory memory;      // inside csDevice

// --- the log (log.cpp): "<ms> <what>" a line, where TONEBIRD_DEVICE_LOG names one

void OpenLog(void);
void Log(const char *pszWhat);
bool LogOpen(void);

// --- the link (link.cpp) -------------------------------------------------------

// Starts the link's own thread, once: it connects, and connects again
// whenever the host has gone. The program's thread never waits on it.
void StartLink(void);
// Sends words whole or not at all, dropped while there is no link (held, up
// to a bound, until the first link is up). Called inside csDevice.
void SendWords(const uint32_t *pdwWords, int nWords);
void SendWord(uint32_t dwWord);
// What midiOutReset does: every sounding note on every channel ends.
void AllNotesOff(void);

#endif
