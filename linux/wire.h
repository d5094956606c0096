// What the piano's MIDI device sends the synthesizer host, and how the host
// reads it: after the proof, a stream of 32-bit little-endian words, each a
// MIDI short message packed as midiOutShortMsg takes it (status in the low
// byte, then the data bytes, the top byte zero).
#ifndef TONEBIRD_WIRE_H
#define TONEBIRD_WIRE_H

#include <stdint.h>

#define WIRE_MAGIC       "TBSYNTH1" // the host's greeting, then the challenge
#define WIRE_MAGIC_BYTES 8
#define WIRE_NONCE_BYTES 32
#define WIRE_PROOF_BYTES 32   // HMAC-SHA-256 of the challenge, keyed with the secret
#define WIRE_WELCOME     0x01 // the host's one-byte answer to a good proof
#define WIRE_WORD_BYTES  4
#define MIDI_CHANNELS    16
#define MIDI_KEYS        128

// One message as the synthesizer takes it.
struct MidiEvent
{
    uint8_t bStatus; // with its channel
    uint8_t bData1, bData2;
};

enum Decoded
{
    DECODED_EVENT,     // a channel message to play
    DECODED_IGNORED,   // system real-time or common: nothing to play
    DECODED_BAD_DATA,  // a data byte of 0x80 and above
    DECODED_BAD_WORD,  // a top byte that is not zero: no short message is that long
    DECODED_NO_STATUS, // data with no status before it to run on
    DECODED_UNKNOWN    // a status byte that MIDI leaves undefined, or no short message's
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
int EndingEvents(const ClientNotes *pNotes, MidiEvent *pEvents, int nMax);

// The number of keys a client holds.
int HeldKeys(const ClientNotes *pNotes);

// Where a message plays in a block of nFrames rendered for the time up to
// msEnd: one block after it arrived, whichever block boundary came next, so
// that every key waits the same. A message from before the block's time plays
// at its start, and none before iFrom, which is rendered already.
int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom);

#endif
