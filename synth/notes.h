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

// Reads one word; fills *pEvent for DECODED_EVENT.
Decoded DecodeWord(ClientNotes *pNotes, uint32_t dwWord, MidiEvent *pEvent);

// Keeps the books of a played event: the keys held and the channels used.
// An all-notes-off or all-sound-off ends the channel's keys for every client,
// as the synthesizer does: pass them all.
void TrackEvent(ClientNotes *apClients[], int nClients, int iFrom, const MidiEvent *pEvent);

// The note-offs and pedal releases that end what a client left sounding, in
// the order to send them; returns how many were written (at most nMax).
#define HOLDING_PEDALS    3 // sustain, sostenuto, hold 2
#define ENDING_EVENTS_MAX (MIDI_CHANNELS * (HOLDING_PEDALS + MIDI_KEYS))
int EndingEvents(const ClientNotes *pNotes, MidiEvent *pEvents, int nMax);

// The number of keys a client holds.
int HeldKeys(const ClientNotes *pNotes);

#endif
