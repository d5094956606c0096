#include "synth/notes.h"

#include <string.h>

Decoded DecodeWord(ClientNotes *pNotes, uint32_t dwWord, MidiEvent *pEvent)
{
    uint8_t ab[3];
    Decoded d = WireDecode(&pNotes->bRunning, dwWord, ab);
    if (d != DECODED_EVENT)
        return d;
    if ((ab[0] & 0xF0) == 0xB0 && ab[1] >= CC_OMNI_OFF)
        return DECODED_MODE; // running status goes on: the message was whole
    *pEvent = {ab[0], ab[1], ab[2]};
    return d;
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

// The controllers that keep a key sounding after its note-off.
static const uint8_t abHoldingPedals[HOLDING_PEDALS] = {CC_SUSTAIN, CC_SOSTENUTO, CC_HOLD_2};

int EndingEvents(const ClientNotes *pNotes, uint16_t wShared, MidiEvent *pEvents, int nMax)
{
    int n = 0;
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        if (!(pNotes->wChannels & (1u << nChannel)))
            continue;
        // Put back first: a key let go with a release time that the client
        // set would sound on for minutes.
        if (n < nMax)
            pEvents[n++] = {EVENT_RESET_CHANNEL, (uint8_t)nChannel, 0};
        // The pedals first: a key let go under one would go on sounding.
        for (uint8_t bPedal : abHoldingPedals)
            if (n < nMax)
                pEvents[n++] = {(uint8_t)(0xB0 | nChannel), bPedal, 0};
        for (int nKey = 0; nKey < MIDI_KEYS; nKey++)
            if (pNotes->abHeld[nChannel][nKey] && n < nMax)
                pEvents[n++] = {(uint8_t)(0x80 | nChannel), (uint8_t)nKey, 0};
        if (!(wShared & (1u << nChannel)) && n < nMax)
            pEvents[n++] = {(uint8_t)(0xB0 | nChannel), CC_ALL_SOUND_OFF, 0};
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
