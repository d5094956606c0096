/*
 * Keeps the last controllers, program and pitch bend of each channel and turns them back into
 * messages. ForgetChannels must run first, since zeroed memory would read as values already set.
 * Remember then records messages as they pass, and StateWords lists what was recorded.
 */
#include "device/channels.h"

#include <string.h>

void ForgetChannels(ChannelMemory *pMemory)
{
    pMemory->bRunning = 0;
    for (ChannelState &state : pMemory->channels)
    {
        state.nProgram = state.nBend = -1;
        // Filling with 0xFF bytes makes each signed char -1.
        memset(state.acControl, 0xFF, sizeof state.acControl);
    }
}

uint32_t Remember(ChannelMemory *pMemory, uint32_t dwMessage)
{
    uint8_t ab[3];
    if (WireDecode(&pMemory->bRunning, dwMessage, ab) != DECODED_EVENT)
        return dwMessage; // sent as it came: the host reads it alike
    ChannelState *pState = &pMemory->channels[ab[0] & 0x0F];
    switch (ab[0] & 0xF0)
    {
    case 0xB0:
        // Higher controller numbers have no slot in acControl.
        if (ab[1] < CC_MODE_FIRST)
            pState->acControl[ab[1]] = (signed char)ab[2];
        break;
    case 0xC0:
        pState->nProgram = ab[1];
        break;
    case 0xE0:
        // Low seven bits come first: 0x00 and 0x40 give 8192.
        pState->nBend = ab[1] | ab[2] << 7;
        break;
    }
    return ab[0] | (uint32_t)ab[1] << 8 | (uint32_t)ab[2] << 16;
}

// pdwWords needs room for STATE_WORDS_MAX words.
int StateWords(const ChannelMemory *pMemory, uint32_t *pdwWords)
{
    int n = 0;
    for (uint32_t nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        const ChannelState *pState = &pMemory->channels[nChannel];
        for (uint32_t nControl = 0; nControl < CC_MODE_FIRST; nControl++)
            if (pState->acControl[nControl] >= 0)
                pdwWords[n++] =
                    0xB0 | nChannel | nControl << 8 | (uint32_t)pState->acControl[nControl] << 16;
        if (pState->nProgram >= 0)
            pdwWords[n++] = 0xC0 | nChannel | (uint32_t)pState->nProgram << 8;
        // Splits the bend again: 8192 becomes 0x00, then 0x40.
        if (pState->nBend >= 0)
            pdwWords[n++] = 0xE0 | nChannel | (uint32_t)(pState->nBend & 0x7F) << 8 |
                            (uint32_t)(pState->nBend >> 7) << 16;
    }
    return n;
}
