// The device's memory of each channel, which a new link to the host hears
// first, and its reading of running status, as the host reads it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "device/channels.h"

namespace
{

std::string Hex(uint32_t dw)
{
    char sz[16];
    snprintf(sz, sizeof sz, "%06X", dw);
    return sz;
}

} // namespace

TEST(Channels, WhatANewLinkHearsFirst)
{
    const struct
    {
        const char *what;
        std::vector<uint32_t> sent;
        std::vector<std::string> state; // as StateWords gives it
    } cases[] = {
        {"nothing sent", {}, {}},
        {"notes are not state", {0x643C90, 0x3C80}, {}},
        {"a program, then the bank chosen before it: controllers first",
         {0x28C0, 0x0100B0},
         {"0100B0", "0028C0"}},
        {"the last value of each", {0x28C0, 0x29C0, 0x4007B0, 0x6407B0}, {"6407B0", "0029C0"}},
        {"a pitch bend, both of its bytes", {0x4012E0}, {"4012E0"}},
        {"every channel, in order", {0x05CF, 0x04C9, 0x03C0}, {"0003C0", "0004C9", "0005CF"}},
        {"channel mode messages are commands, not state", {0x7BB0, 0x78B0, 0x79B0}, {}},
        {"running status is resolved", {0x0007C3, 0x08}, {"0008C3"}},
        {"bad data is not kept", {0x80C0, 0x8007B0}, {}},
        {"system common ends running status", {0x05C0, 0xF6, 0x07}, {"0005C0"}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        ChannelMemory memory;
        ForgetChannels(&memory);
        for (uint32_t dw : c.sent)
            Remember(&memory, dw);
        uint32_t adw[STATE_WORDS_MAX];
        int n = StateWords(&memory, adw);
        std::vector<std::string> state;
        for (int i = 0; i < n; i++)
            state.push_back(Hex(adw[i]));
        EXPECT_EQ(c.state, state);
    }
}

TEST(Channels, RunningStatusIsSentResolved)
{
    ChannelMemory memory;
    ForgetChannels(&memory);
    EXPECT_EQ(0x643C90u, Remember(&memory, 0x643C90));
    EXPECT_EQ(0x644090u, Remember(&memory, 0x6440)); // data alone runs on the note-on
    EXPECT_EQ(0xF8u, Remember(&memory, 0xF8));       // real-time keeps it
    EXPECT_EQ(0x004190u, Remember(&memory, 0x0041));
    EXPECT_EQ(0xF6u, Remember(&memory, 0xF6));     // system common ends it
    EXPECT_EQ(0x0041u, Remember(&memory, 0x0041)); // sent as it came: the host drops it
}

TEST(Channels, EveryChannelFullyKeptFitsOneBatch)
{
    ChannelMemory memory;
    ForgetChannels(&memory);
    for (uint32_t nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        for (uint32_t nControl = 0; nControl < 128; nControl++)
            Remember(&memory, 0xB0 | nChannel | nControl << 8 | 1 << 16);
        Remember(&memory, 0xC0 | nChannel | 5 << 8);
        Remember(&memory, 0xE0 | nChannel | 0x7F << 8 | 0x7F << 16);
    }
    uint32_t adw[STATE_WORDS_MAX];
    EXPECT_EQ(STATE_WORDS_MAX, StateWords(&memory, adw));
}
