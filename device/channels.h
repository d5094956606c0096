// The device's memory of what each channel was last told, which a new
// connection to the host hears first: the chosen instrument survives a host
// that went and came back. Plain C++, so that the tests build it natively.
#ifndef TONEBIRD_CHANNELS_H
#define TONEBIRD_CHANNELS_H

#include <stdint.h>

#include "wire/wire.h"

struct ChannelState
{
    int nProgram;                         // -1 until one is chosen
    signed char acControl[CC_MODE_FIRST]; // -1 for never set
    int nBend;                            // -1 for never moved
};

struct ChannelMemory
{
    uint8_t bRunning; // the last status, for messages sent without one
    ChannelState channels[MIDI_CHANNELS];
};

// Every channel's controllers, program and bend, at most.
#define STATE_WORDS_MAX (MIDI_CHANNELS * (CC_MODE_FIRST + 2))

void ForgetChannels(ChannelMemory *pMemory);

// Keeps what a new connection must be told; returns the message with running
// status resolved, as the host is sent it.
uint32_t Remember(ChannelMemory *pMemory, uint32_t dwMessage);

// What a new connection hears first, in order: each channel's controllers,
// then its program (after the bank that the controllers chose) and its pitch
// bend. Returns how many words were written.
int StateWords(const ChannelMemory *pMemory, uint32_t *pdwWords);

#endif
