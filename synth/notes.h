// How the host reads what a connection sends, and its book of what each
// connection left sounding.
#ifndef TONEBIRD_NOTES_H
#define TONEBIRD_NOTES_H

#include <stdint.h>

#include "wire/wire.h"

// One message as the synthesizer takes it.
struct MidiEvent
{
    uint8_t bStatus; // with its channel
    uint8_t bData1, bData2;
};

// What one connection has said so far.
struct ClientNotes
{
    uint8_t bRunning;                         // running status, 0 for none
    uint8_t abHeld[MIDI_CHANNELS][MIDI_KEYS]; // keys it started that still sound
    uint16_t wChannels;                       // channels it sent anything on
};

// Reads one word; fills *pEvent for DECODED_EVENT. A channel mode message
// that would re-form the synthesizer's channels (omni and mono or poly, CC
// 124 to 127) is DECODED_MODE: the host plays none, so that every channel
// always takes its notes and their ends.
Decoded DecodeWord(ClientNotes *pNotes, uint32_t dwWord, MidiEvent *pEvent);

// Keeps the books of a played event: the keys held and the channels used.
// An all-notes-off or all-sound-off ends the channel's keys for every client,
// as the synthesizer does: pass them all.
void TrackEvent(ClientNotes *apClients[], int nClients, int iFrom, const MidiEvent *pEvent);

// The host's own event, never read from a connection (whose 0xF0 is no
// channel message): puts channel bData1 back as a new client finds it, its
// controllers, pitch bend range, tuning, NRPN offsets (release times among
// them) and the RPN and NRPN selected; its program stays.
#define EVENT_RESET_CHANNEL 0xF0

// What ends a client's part in every channel that it sent anything on: the
// channel put back, then the pedal releases and note-offs that end what it
// left sounding, then, in a channel that no other client plays on (not in
// wShared), all sound off: an instrument of a release longer than a second
// or two (a pad, applause) does not sound on after its client. In the order
// to send them; returns how many were written (at most nMax).
#define HOLDING_PEDALS    3 // sustain, sostenuto, hold 2
#define ENDING_EVENTS_MAX (MIDI_CHANNELS * (2 + HOLDING_PEDALS + MIDI_KEYS))
int EndingEvents(const ClientNotes *pNotes, uint16_t wShared, MidiEvent *pEvents, int nMax);

// The number of keys a client holds.
int HeldKeys(const ClientNotes *pNotes);

#endif
