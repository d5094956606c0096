#include "synth/notes.h"

#include <string.h>

// Data bytes that each channel message takes, by its high nibble 0x8 to 0xE.
static const int anDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};

Decoded DecodeWord(ClientNotes *pNotes, uint32_t dwWord, MidiEvent *pEvent)
{
    if (dwWord >> 24 != 0)
        return DECODED_BAD_WORD;
    uint8_t b0 = dwWord & 0xFF, b1 = (dwWord >> 8) & 0xFF, b2 = (dwWord >> 16) & 0xFF;
    if (b0 >= 0xF8) // real-time: between any bytes, and running status goes on
        return b0 == 0xF9 || b0 == 0xFD ? DECODED_UNKNOWN : DECODED_IGNORED;
    if (b0 >= 0xF0)
    {
        pNotes->bRunning = 0; // system common ends running status
        return b0 == 0xF1 || b0 == 0xF2 || b0 == 0xF3 || b0 == 0xF6 ? DECODED_IGNORED
                                                                    : DECODED_UNKNOWN;
    }
    uint8_t bStatus = b0, bData1 = b1, bData2 = b2;
    if (b0 < 0x80) // running status: the word holds the data bytes alone
    {
        if (pNotes->bRunning == 0)
            return DECODED_NO_STATUS;
        bStatus = pNotes->bRunning;
        bData1 = b0;
        bData2 = b1;
    }
    int nData = anDataBytes[(bStatus >> 4) - 8];
    if (bData1 >= 0x80 || (nData == 2 && bData2 >= 0x80))
        return DECODED_BAD_DATA;
    pNotes->bRunning = bStatus;
    pEvent->bStatus = bStatus;
    pEvent->bData1 = bData1;
    pEvent->bData2 = nData == 2 ? bData2 : 0;
    return DECODED_EVENT;
}

void TrackEvent(ClientNotes *apClients[], int nClients, int iFrom, const MidiEvent *pEvent)
{
    ClientNotes *pFrom = apClients[iFrom];
    int nChannel = pEvent->bStatus & 0x0F;
    pFrom->wChannels |= (uint16_t)(1u << nChannel);
    switch (pEvent->bStatus & 0xF0)
    {
    case 0x90:
        pFrom->abHeld[nChannel][pEvent->bData1] = pEvent->bData2 != 0;
        break;
    case 0x80:
        pFrom->abHeld[nChannel][pEvent->bData1] = 0;
        break;
    case 0xB0:
        if (pEvent->bData1 == CC_ALL_NOTES_OFF || pEvent->bData1 == CC_ALL_SOUND_OFF)
            for (int i = 0; i < nClients; i++)
                memset(apClients[i]->abHeld[nChannel], 0, MIDI_KEYS);
        break;
    }
}

int EndingEvents(const ClientNotes *pNotes, MidiEvent *pEvents, int nMax)
{
    int n = 0;
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        if (!(pNotes->wChannels & (1u << nChannel)))
            continue;
        // The pedal first: a key let go under it would go on sounding.
        if (n < nMax)
            pEvents[n++] = {(uint8_t)(0xB0 | nChannel), CC_SUSTAIN, 0};
        for (int nKey = 0; nKey < MIDI_KEYS; nKey++)
            if (pNotes->abHeld[nChannel][nKey] && n < nMax)
                pEvents[n++] = {(uint8_t)(0x80 | nChannel), (uint8_t)nKey, 0};
    }
    return n;
}

int HeldKeys(const ClientNotes *pNotes)
{
    int n = 0;
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
        for (int nKey = 0; nKey < MIDI_KEYS; nKey++)
            n += pNotes->abHeld[nChannel][nKey];
    return n;
}
