#include "device/channels.h"

#include <string.h>

void ForgetChannels(ChannelMemory *pMemory)
{
    pMemory->bRunning = 0;
    for (ChannelState &state : pMemory->channels)
    {
        state.nProgram = state.nBend = -1;
        memset(state.acControl, 0xFF, sizeof state.acControl);
    }
}

uint32_t Remember(ChannelMemory *pMemory, uint32_t dwMessage)
{
    uint8_t bStatus = (uint8_t)dwMessage;
    if (bStatus >= 0xF8)
        return dwMessage; // real-time: running status goes on
    if (bStatus >= 0xF0)
    {
        pMemory->bRunning = 0;
        return dwMessage;
    }
    if (bStatus < 0x80)
    {
        if (pMemory->bRunning == 0)
            return dwMessage; // the host drops it
        dwMessage = pMemory->bRunning | (dwMessage & 0xFFFF) << 8;
        bStatus = pMemory->bRunning;
    }
    pMemory->bRunning = bStatus;
    int nChannel = bStatus & 0x0F, nData1 = (dwMessage >> 8) & 0xFF,
        nData2 = (dwMessage >> 16) & 0xFF;
    if (nData1 >= 0x80 || nData2 >= 0x80)
        return dwMessage;
    ChannelState *pState = &pMemory->channels[nChannel];
    switch (bStatus & 0xF0)
    {
    case 0xB0:
        if (nData1 < CC_MODE_FIRST)
            pState->acControl[nData1] = (signed char)nData2;
        break;
    case 0xC0:
        pState->nProgram = nData1;
        break;
    case 0xE0:
        pState->nBend = nData1 | nData2 << 7;
        break;
    }
    return dwMessage;
}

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
        if (pState->nBend >= 0)
            pdwWords[n++] = 0xE0 | nChannel | (uint32_t)(pState->nBend & 0x7F) << 8 |
                            (uint32_t)(pState->nBend >> 7) << 16;
    }
    return n;
}
