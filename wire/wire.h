// What the piano's MIDI device and the synthesizer host agree on. Each proves
// to the other that it holds the launcher's secret (KEY_BYTES as hex digits:
// the host's in TONEBIRD_SYNTH_KEY, the device's in the link file, after the
// port: WireReadLink), and the secret never crosses the connection: the
// host greets a connection with WIRE_MAGIC and a challenge; the device
// answers with its proof and a challenge of its own; the host welcomes a good
// proof with one byte and its own proof. Each proof is an HMAC-SHA-256, keyed with the
// secret, of what WireProved lays out: its side's label, the host's listening
// port as the device connected to it, the checker's challenge, then the
// prover's. The labels keep either proof from serving as the other; the port
// keeps a program between the two (listening on a port of its own, connected
// to the host's) from passing the proofs on: the host listens on its port
// alone, so the two ends agree on it only where nothing stands between them.
// Then the device sends 32-bit little-endian words, each a MIDI short message
// packed as midiOutShortMsg takes it: status in the low byte, then the data
// bytes, the top byte zero.
#ifndef TONEBIRD_WIRE_H
#define TONEBIRD_WIRE_H

#define WIRE_MAGIC        "TBSYNTH3" // the host's greeting, then the challenge
#define WIRE_MAGIC_BYTES  8
#define WIRE_NONCE_BYTES  32
#define WIRE_PROOF_BYTES  32 // HMAC-SHA-256, keyed with the secret
#define WIRE_LABEL_BYTES  8
#define WIRE_DEVICE_LABEL "TBDEVICE"
#define WIRE_HOST_LABEL   "TBHOST.."
#define WIRE_WELCOME      0x01 // the host's answer to a good proof, before its own
#define WIRE_WORD_BYTES   4
#define KEY_BYTES         32 // the secret, in 2 * KEY_BYTES hex digits
#define WIRE_PROVED_BYTES (WIRE_LABEL_BYTES + 2 + 2 * WIRE_NONCE_BYTES)

#define MIDI_CHANNELS 16
#define MIDI_KEYS     128

// Controllers. From CC_MODE_FIRST on, the numbers are the channel mode
// messages: commands, not a channel's state.
#define CC_SUSTAIN       64
#define CC_SOSTENUTO     66
#define CC_HOLD_2        69
#define CC_MODE_FIRST    120
#define CC_ALL_SOUND_OFF 120
#define CC_ALL_NOTES_OFF 123
#define CC_OMNI_OFF      124 // to CC_POLY_ON: re-form the receiver's channels
#define CC_POLY_ON       127

#include <stdint.h>

// Reads 2 * KEY_BYTES hex digits into the secret; false for anything else.
static inline bool WireReadHex(const char *pszHex, uint8_t *pbKey)
{
    for (int i = 0; i < 2 * KEY_BYTES; i++)
    {
        char c = pszHex[i];
        int n = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (n < 0)
            return false;
        pbKey[i / 2] = (uint8_t)(i % 2 ? pbKey[i / 2] << 4 | n : n);
    }
    return true;
}

// Reads the secret from its 2 * KEY_BYTES hex digits and nothing after them.
static inline bool WireReadKey(const char *pszHex, uint8_t *pbKey)
{
    return WireReadHex(pszHex, pbKey) && pszHex[2 * KEY_BYTES] == 0;
}

// Reads the link file's line, as the launcher writes it: the host's port in
// decimal (1 to 65535, six digits at most), a space, the secret's hex digits
// and a newline. Only the cb bytes at pszLine are looked at; what follows
// the newline is not read. False for anything else.
static inline bool WireReadLink(const char *pszLine, int cb, int *pnPort, uint8_t *pbKey)
{
    int nPort = 0, i = 0;
    while (i < cb && i < 6 && pszLine[i] >= '0' && pszLine[i] <= '9')
        nPort = nPort * 10 + pszLine[i++] - '0';
    if (i == 0 || nPort < 1 || nPort > 65535 || cb < i + 2 + 2 * KEY_BYTES || pszLine[i] != ' ' ||
        pszLine[i + 1 + 2 * KEY_BYTES] != '\n' || !WireReadHex(pszLine + i + 1, pbKey))
        return false;
    *pnPort = nPort;
    return true;
}

// What a proof is the HMAC of: the label, the port (big-endian), the
// challenge of the side that checks the proof, then the prover's own.
static inline void WireProved(const char *pszLabel, uint16_t wPort, const uint8_t *pbCheckers,
                              const uint8_t *pbProvers, uint8_t abProved[WIRE_PROVED_BYTES])
{
    for (int i = 0; i < WIRE_LABEL_BYTES; i++)
        abProved[i] = (uint8_t)pszLabel[i];
    abProved[WIRE_LABEL_BYTES] = (uint8_t)(wPort >> 8);
    abProved[WIRE_LABEL_BYTES + 1] = (uint8_t)wPort;
    for (int i = 0; i < WIRE_NONCE_BYTES; i++)
    {
        abProved[WIRE_LABEL_BYTES + 2 + i] = pbCheckers[i];
        abProved[WIRE_LABEL_BYTES + 2 + WIRE_NONCE_BYTES + i] = pbProvers[i];
    }
}

// Whether a proof is the one wanted, every byte looked at whatever the first
// difference, so that how long the check takes tells nothing of either.
static inline bool WireSameProof(const uint8_t *pbWant, const uint8_t *pbProof)
{
    uint8_t bDiffer = 0;
    for (int i = 0; i < WIRE_PROOF_BYTES; i++)
        bDiffer |= pbWant[i] ^ pbProof[i];
    return bDiffer == 0;
}

enum Decoded
{
    DECODED_EVENT,     // a channel message to play
    DECODED_IGNORED,   // system real-time or common: nothing to play
    DECODED_BAD_DATA,  // a data byte of 0x80 and above
    DECODED_BAD_WORD,  // a top byte that is not zero: no short message is that long
    DECODED_NO_STATUS, // data with no status before it to run on
    DECODED_UNKNOWN,   // a status byte that MIDI leaves undefined, or no short message's
    DECODED_MODE       // the host's alone: a channel mode message that it refuses
};

// Reads one word as the host plays it, with running status (*pbRunning, 0
// for none): a word of data alone runs on the last channel message's status;
// real-time bytes leave it, system common ends it, bad data keeps it. For
// DECODED_EVENT, abMessage is the whole message, a data byte it does not use
// cleared.
static inline Decoded WireDecode(uint8_t *pbRunning, uint32_t dwWord, uint8_t abMessage[3])
{
    if (dwWord >> 24 != 0)
        return DECODED_BAD_WORD;
    uint8_t b0 = dwWord & 0xFF, b1 = (dwWord >> 8) & 0xFF, b2 = (dwWord >> 16) & 0xFF;
    if (b0 >= 0xF8) // real-time: between any bytes, and running status goes on
        return b0 == 0xF9 || b0 == 0xFD ? DECODED_UNKNOWN : DECODED_IGNORED;
    if (b0 >= 0xF0)
    {
        *pbRunning = 0; // system common ends running status
        return b0 == 0xF1 || b0 == 0xF2 || b0 == 0xF3 || b0 == 0xF6 ? DECODED_IGNORED
                                                                    : DECODED_UNKNOWN;
    }
    uint8_t bStatus = b0, bData1 = b1, bData2 = b2;
    if (b0 < 0x80) // running status: the word holds the data bytes alone
    {
        if (*pbRunning == 0)
            return DECODED_NO_STATUS;
        bStatus = *pbRunning;
        bData1 = b0;
        bData2 = b1;
    }
    // Program change and channel pressure take one data byte, the others two.
    bool bTwo = (bStatus & 0xF0) != 0xC0 && (bStatus & 0xF0) != 0xD0;
    if (bData1 >= 0x80 || (bTwo && bData2 >= 0x80))
        return DECODED_BAD_DATA;
    *pbRunning = bStatus;
    abMessage[0] = bStatus;
    abMessage[1] = bData1;
    abMessage[2] = bTwo ? bData2 : 0;
    return DECODED_EVENT;
}

#endif
