// What the piano's MIDI device and the synthesizer host agree on. The host
// greets a connection with WIRE_MAGIC and a challenge; the device answers
// with an HMAC-SHA-256 of the challenge keyed with the launcher's secret
// (KEY_BYTES, given to both as hex digits in TONEBIRD_SYNTH_KEY); the host
// welcomes a good proof with one byte. Then the device sends 32-bit
// little-endian words, each a MIDI short message packed as midiOutShortMsg
// takes it: status in the low byte, then the data bytes, the top byte zero.
#ifndef TONEBIRD_WIRE_H
#define TONEBIRD_WIRE_H

#define WIRE_MAGIC       "TBSYNTH1" // the host's greeting, then the challenge
#define WIRE_MAGIC_BYTES 8
#define WIRE_NONCE_BYTES 32
#define WIRE_PROOF_BYTES 32   // HMAC-SHA-256 of the challenge, keyed with the secret
#define WIRE_WELCOME     0x01 // the host's one-byte answer to a good proof
#define WIRE_WORD_BYTES  4
#define KEY_BYTES        32 // the secret, in 2 * KEY_BYTES hex digits

#define MIDI_CHANNELS 16
#define MIDI_KEYS     128

// Controllers. From CC_MODE_FIRST on, the numbers are the channel mode
// messages: commands, not a channel's state.
#define CC_SUSTAIN       64
#define CC_MODE_FIRST    120
#define CC_ALL_SOUND_OFF 120
#define CC_ALL_NOTES_OFF 123

#endif
