// The synthesizer host's reading of what a connection sends, its books of each
// connection's sounding keys, and its rules of time.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "synth/notes.h"
#include "synth/timing.h"

namespace
{

// A word as read, or what became of it.
std::string Read(ClientNotes *pNotes, uint32_t dw)
{
    MidiEvent event;
    switch (DecodeWord(pNotes, dw, &event))
    {
    case DECODED_EVENT: {
        char sz[16];
        snprintf(sz, sizeof sz, "%02X %02X %02X", event.bStatus, event.bData1, event.bData2);
        return sz;
    }
    case DECODED_IGNORED:
        return "ignored";
    case DECODED_BAD_DATA:
        return "bad data";
    case DECODED_BAD_WORD:
        return "bad word";
    case DECODED_NO_STATUS:
        return "no status";
    case DECODED_UNKNOWN:
        return "unknown";
    case DECODED_MODE:
        return "mode";
    }
    return "?";
}

struct Case
{
    const char *what;
    std::vector<uint32_t> words;
    std::vector<std::string> read;
};

} // namespace

TEST(Wire, EachWordIsReadAsWindowsTakesIt)
{
    const Case cases[] = {
        {"note on, off and a program change",
         {0x643C90, 0x3C90, 0x28C0},
         {"90 3C 64", "90 3C 00", "C0 28 00"}},
        {"every channel message",
         {0x403C81, 0x203CA2, 0x7F07B3, 0x05C4, 0x30D5, 0x4000E6},
         {"81 3C 40", "A2 3C 20", "B3 07 7F", "C4 05 00", "D5 30 00", "E6 00 40"}},
        {"running status after a note-on",
         {0x643C90, 0x6440, 0x0040},
         {"90 3C 64", "90 40 64", "90 40 00"}},
        {"running status with one data byte", {0x05C0, 0x07}, {"C0 05 00", "C0 07 00"}},
        {"data before any status", {0x643C}, {"no status"}},
        {"real-time between keeps the running status",
         {0x643C90, 0xF8, 0xFE, 0xFF, 0x6440},
         {"90 3C 64", "ignored", "ignored", "ignored", "90 40 64"}},
        {"system common ends it", {0x643C90, 0x00F6, 0x6440}, {"90 3C 64", "ignored", "no status"}},
        {"undefined and sysex status bytes",
         {0xF4, 0xF5, 0xF9, 0xFD, 0xF0, 0xF7},
         {"unknown", "unknown", "unknown", "unknown", "unknown", "unknown"}},
        {"data bytes of 0x80 and above",
         {0x64BC90, 0x803C90, 0x80C0, 0x8090},
         {"bad data", "bad data", "bad data", "bad data"}},
        {"a second byte a one-byte message does not use", {0xFF05C0}, {"C0 05 00"}},
        {"channel pressure takes one data byte, running on too",
         {0xFF30D5, 0x4140},
         {"D5 30 00", "D5 40 00"}},
        {"more than three bytes", {0x01643C90, 0xFFFFFFFF}, {"bad word", "bad word"}},
        {"the channel mode messages that re-form channels, on channels 1 and 4",
         {0x7CB0, 0x017DB0, 0x0F7EB0, 0x7FB0, 0x0F7CB3, 0x7DB3, 0x017EB3, 0x0F7FB3},
         {"mode", "mode", "mode", "mode", "mode", "mode", "mode", "mode"}},
        {"the mode messages that end sound or reset a channel play",
         {0x78B0, 0x79B3, 0x7AB0, 0x7BBF},
         {"B0 78 00", "B3 79 00", "B0 7A 00", "BF 7B 00"}},
        {"running status goes on after a refused mode message",
         {0x017EB0, 0x6407, 0x017E},
         {"mode", "B0 07 64", "mode"}},
        {"a bad word leaves running status alone",
         {0x643C90, 0x01000000, 0x6440},
         {"90 3C 64", "bad word", "90 40 64"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        ClientNotes notes = {};
        std::vector<std::string> read;
        for (uint32_t dw : c.words)
            read.push_back(Read(&notes, dw));
        EXPECT_EQ(c.read, read);
    }
}

// What ending a connection sends, as "status data1 data2" lines.
std::vector<std::string> Ending(const ClientNotes &notes, uint16_t wShared)
{
    MidiEvent events[ENDING_EVENTS_MAX];
    int n = EndingEvents(&notes, wShared, events, sizeof events / sizeof events[0]);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
    {
        char sz[16];
        snprintf(sz, sizeof sz, "%02X %02X %02X", events[i].bStatus, events[i].bData1,
                 events[i].bData2);
        out.push_back(sz);
    }
    return out;
}

TEST(Wire, AConnectionThatEndsEndsItsOwnSoundingKeysAndPedals)
{
    const struct
    {
        const char *what;
        std::vector<std::pair<int, uint32_t>> played; // client, word
        std::vector<std::string> endingA;             // what client 0's end sends
        int heldB;                                    // keys client 1 still holds
    } cases[] = {
        {"nothing played", {}, {}, 0},
        {"a key held",
         {{0, 0x643C90}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00", "B0 78 00"},
         0},
        {"a key ended by a note-off of either kind",
         {{0, 0x643C90}, {0, 0x3C90}, {0, 0x643E90}, {0, 0x403E80}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "B0 78 00"},
         0},
        {"keys on two channels, and a program change on a third",
         {{0, 0x643C90}, {0, 0x7F4593}, {0, 0x28C5}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00", "B0 78 00", "F0 03 00",
          "B3 40 00", "B3 42 00", "B3 45 00", "83 45 00", "B3 78 00", "F0 05 00", "B5 40 00",
          "B5 42 00", "B5 45 00", "B5 78 00"},
         0},
        {"the sostenuto pedal down, a key held by it",
         {{0, 0x643C90}, {0, 0x7F42B0}, {0, 0x3C90}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "B0 78 00"},
         0},
        {"the pedal down, keys let go under it",
         {{0, 0x7F40B0}, {0, 0x643C90}, {0, 0x3C90}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "B0 78 00"},
         0},
        {"another client's keys are its own",
         {{0, 0x643C90}, {1, 0x644090}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00"},
         1},
        {"the same key from both: each ends its own",
         {{0, 0x643C90}, {1, 0x643C90}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00"},
         1},
        {"all notes off on a channel ends every client's keys there",
         {{0, 0x643C90}, {1, 0x644090}, {1, 0x7BB0}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00"},
         0},
        {"all sound off too",
         {{0, 0x643C90}, {0, 0x78B0}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "B0 78 00"},
         0},
        {"all notes off on one channel leaves the others",
         {{0, 0x643C90}, {0, 0x643C91}, {0, 0x7BB1}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00", "B0 78 00", "F0 01 00",
          "B1 40 00", "B1 42 00", "B1 45 00", "B1 78 00"},
         0},
        {"keys on channels 9 to 16 end too",
         {{0, 0x643C98}, {0, 0x643C9F}},
         {"F0 08 00", "B8 40 00", "B8 42 00", "B8 45 00", "88 3C 00", "B8 78 00", "F0 0F 00",
          "BF 40 00", "BF 42 00", "BF 45 00", "8F 3C 00", "BF 78 00"},
         0},
        {"another client on another channel: the first's is silenced",
         {{0, 0x643C90}, {1, 0x644091}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00", "B0 78 00"},
         1},
        {"keys held on any channel count", {{1, 0x644091}, {1, 0x64409F}}, {}, 2},
        {"running status note-ons are kept too",
         {{0, 0x643C90}, {0, 0x6440}},
         {"F0 00 00", "B0 40 00", "B0 42 00", "B0 45 00", "80 3C 00", "80 40 00", "B0 78 00"},
         0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        ClientNotes a = {}, b = {};
        ClientNotes *clients[] = {&a, &b};
        for (const auto &play : c.played)
        {
            MidiEvent event;
            ASSERT_EQ(DECODED_EVENT, DecodeWord(clients[play.first], play.second, &event));
            TrackEvent(clients, 2, play.first, &event);
        }
        EXPECT_EQ(c.endingA, Ending(a, b.wChannels)); // what b plays on is b's to end
        EXPECT_EQ(c.heldB, HeldKeys(&b));
    }
}

// The link file's line, as the launcher writes it ("%d %s\n" % (port, key)),
// and lines that the device must take for no host at all.
TEST(Wire, TheLinkFilesLineIsReadWholeOrNotAtAll)
{
    const std::string key = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    uint8_t abWant[KEY_BYTES];
    for (int i = 0; i < KEY_BYTES; i++)
        abWant[i] = (uint8_t)std::stoi(key.substr(2 * i, 2), nullptr, 16);
    const struct
    {
        std::string line;
        int nPort; // 0: refused
    } cases[] = {
        {"8080 " + key + "\n", 8080},
        {"1 " + key + "\n", 1},
        {"65535 " + key + "\n", 65535},
        {"000080 " + key + "\n", 80},
        {"8080 " + key + "\nwhatever follows", 8080},
        {"", 0},
        {"8080", 0},
        {"8080 " + key, 0},                   // no newline: a line still being written
        {"8080 " + key + " \n", 0},           // more than the key
        {"8080 " + key.substr(1) + "\n", 0},  // a digit short
        {"8080 g" + key.substr(1) + "\n", 0}, // not hex
        {"0 " + key + "\n", 0},               // no port a host listens on
        {"65536 " + key + "\n", 0},
        {"0000080 " + key + "\n", 0}, // seven digits
        {"-8080 " + key + "\n", 0},
        {" 8080 " + key + "\n", 0},
        {"8080\t" + key + "\n", 0},
        {"8080  " + key + "\n", 0},
        {"8080 " + key + "\r\n", 0},
    };
    for (const auto &c : cases)
    {
        int nPort = -1;
        uint8_t abKey[KEY_BYTES] = {};
        bool bRead = WireReadLink(c.line.c_str(), (int)c.line.size(), &nPort, abKey);
        EXPECT_EQ(c.nPort != 0, bRead) << c.line;
        if (c.nPort != 0 && bRead)
        {
            EXPECT_EQ(c.nPort, nPort) << c.line;
            EXPECT_EQ(0, memcmp(abWant, abKey, KEY_BYTES)) << c.line;
        }
    }
    // Only the bytes read count: a good line cut short by the read is no line.
    std::string line = "8080 " + key + "\n";
    int nPort = 0;
    uint8_t abKey[KEY_BYTES];
    for (size_t cb = 0; cb < line.size(); cb++)
        EXPECT_FALSE(WireReadLink(line.c_str(), (int)cb, &nPort, abKey)) << cb;
}

// A message's place in the block that plays it.
TEST(Timing, AMessagePlaysOneBlockAfterItArrived)
{
    struct
    {
        const char *what;
        double msArrived;
        int iFrom, iAt;
    } cases[] = {
        // 5 ms blocks at 48000: the block for the time up to 100 ms.
        {"at the block's start", 95.0, 0, 0},
        {"half way", 97.5, 0, 120},
        {"at its end", 99.99, 0, 239},
        {"as it is rendered", 100.0, 0, 239},
        {"from before its time, after a stall", 80.0, 0, 0},
        {"behind what is rendered already", 96.0, 100, 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.iAt, FrameInBlock(c.msArrived, 100.0, 240, 48000, c.iFrom)) << c.what;
}

TEST(Timing, EveryKeyWaitsTheSame)
{
    // Blocks of 128 frames at 48000 rendered one after another, and messages
    // arriving at every moment between them: each is heard one block later,
    // to the frame.
    const int nFrames = 128, nRate = 48000;
    const double msBlock = nFrames * 1000.0 / nRate;
    for (double msArrived = 10.0; msArrived < 20.0; msArrived += 0.13)
    {
        int iBlock = (int)(msArrived / msBlock) + 1; // the first block rendered after it
        double msEnd = iBlock * msBlock;
        int iAt = FrameInBlock(msArrived, msEnd, nFrames, nRate, 0);
        double msHeard = msEnd + iAt * 1000.0 / nRate; // the block sounds a block on
        EXPECT_NEAR(msArrived + msBlock, msHeard, 1000.0 / nRate) << msArrived;
    }
}

// An output's size through a life: a single miss counted, not grown for; a
// second within the spell grows it one step, and nothing grows it again
// while the longer size settles; to its ceiling, and past it only where the
// piano's own rendering was too slow; the grown size the shortest for a calm
// minute; then shrunk a step after each calm spell while nothing sounds,
// back to where it began.
TEST(Timing, AnOutputGrowsForMissesThatRepeatAndShrinksAfterCalm)
{
    enum What
    {
        MISS,
        SLOW, // a miss for which the piano's own rendering was too slow
        QUIET
    };
    const double msGrew = 1000 + MISS_APART_MS;        // the first growth
    const double msNewSpell = msGrew + GROW_SETTLE_MS; // the miss after it
    const double msBusy = 1e6;                         // a later busy spell
    const double msSlow = 2e6;                         // a spell of slow renders
    const double msFell = 3e6;                         // a step that falls behind
    const double msCalm = msBusy + 5 * GROW_SETTLE_MS; // the busy spell's last miss
    const struct
    {
        const char *what;
        What event;
        double msAt;
        int nDid; // the miss's Missed; or whether it shrank
        int n, nMin;
    } pipewire[] = {
        {"a single miss is counted", MISS, 1000, MISSED_COUNTED, 64, 64},
        {"and told again at once is the same", MISS, 1000 + MISS_APART_MS - 1, MISSED_AGAIN, 64,
         64},
        {"a second within the spell: a step", MISS, 1000 + MISS_APART_MS, MISSED_GREW, 128, 128},
        {"not again while it settles", MISS, msGrew + GROW_SETTLE_MS - 1, MISSED_AGAIN, 128, 128},
        {"after it, a new spell begins", MISS, msGrew + GROW_SETTLE_MS, MISSED_COUNTED, 128, 128},
        {"not shorter within a calm minute", QUIET, msNewSpell + FLOOR_MS - 1, false, 128, 128},
        {"a step shorter after it", QUIET, msNewSpell + FLOOR_MS, true, 64, 64},
        {"no shorter than it began", QUIET, msNewSpell + FLOOR_MS + 9 * CALM_MS, false, 64, 64},
        {"misses far apart: each counted", MISS, 5e5, MISSED_COUNTED, 64, 64},
        {"", MISS, 5e5 + MISS_SPELL_MS + 1, MISSED_COUNTED, 64, 64},
        {"a busy spell", MISS, msBusy, MISSED_COUNTED, 64, 64},
        {"", MISS, msBusy + GROW_SETTLE_MS, MISSED_GREW, 128, 128},
        {"", MISS, msBusy + 2 * GROW_SETTLE_MS, MISSED_COUNTED, 128, 128},
        {"", MISS, msBusy + 3 * GROW_SETTLE_MS, MISSED_GREW, 256, 256},
        {"to its ceiling at most", MISS, msBusy + 4 * GROW_SETTLE_MS, MISSED_COUNTED, 256, 256},
        {"", MISS, msCalm, MISSED_CEILING, 256, 256},
        {"and says so at each repeat", MISS, msCalm + MISS_APART_MS, MISSED_CEILING, 256, 256},
        {"back down after a calm minute", QUIET, msCalm + MISS_APART_MS + FLOOR_MS, true, 128, 64},
        {"", QUIET, msCalm + MISS_APART_MS + FLOOR_MS + CALM_MS, true, 64, 64},
        {"slow renders", SLOW, msSlow, MISSED_COUNTED, 64, 64},
        {"", SLOW, msSlow + GROW_SETTLE_MS, MISSED_GREW, 128, 128},
        {"", SLOW, msSlow + 2 * GROW_SETTLE_MS, MISSED_COUNTED, 128, 128},
        {"", SLOW, msSlow + 3 * GROW_SETTLE_MS, MISSED_GREW, 256, 256},
        {"", SLOW, msSlow + 4 * GROW_SETTLE_MS, MISSED_COUNTED, 256, 256},
        {"go past the ceiling", SLOW, msSlow + 5 * GROW_SETTLE_MS, MISSED_GREW, 512, 512},
        {"", SLOW, msSlow + 6 * GROW_SETTLE_MS, MISSED_COUNTED, 512, 512},
        {"", SLOW, msSlow + 7 * GROW_SETTLE_MS, MISSED_GREW, 1024, 1024},
        {"", SLOW, msSlow + 8 * GROW_SETTLE_MS, MISSED_COUNTED, 1024, 1024},
        {"to the largest", SLOW, msSlow + 9 * GROW_SETTLE_MS, MISSED_CEILING, 1024, 1024},
        {"", QUIET, msSlow + 9 * GROW_SETTLE_MS + FLOOR_MS, true, 512, 64},
        {"", QUIET, msSlow + 9 * GROW_SETTLE_MS + FLOOR_MS + CALM_MS, true, 256, 64},
        {"", QUIET, msSlow + 9 * GROW_SETTLE_MS + FLOOR_MS + 2 * CALM_MS, true, 128, 64},
        {"a step that falls behind", MISS, msFell, MISSED_COUNTED, 128, 64},
        {"", MISS, msFell + MISS_APART_MS, MISSED_GREW, 256, 256},
        {"is the shortest for another minute", QUIET, msFell + MISS_APART_MS + FLOOR_MS - 1, false,
         256, 256},
        {"then down again", QUIET, msFell + MISS_APART_MS + FLOOR_MS, true, 128, 64},
    };
    Size size = StartSize(64, 256, 1024, 100, 0);
    for (const auto &c : pipewire)
    {
        int nDid = c.event == QUIET ? (int)Shrink(&size, c.msAt)
                                    : (int)Grow(&size, c.msAt, c.event == SLOW);
        EXPECT_EQ(c.nDid, nDid) << c.what << " at " << c.msAt;
        EXPECT_EQ(c.n, size.n) << c.what << " at " << c.msAt;
        EXPECT_EQ(c.nMin, size.nMin) << c.what << " at " << c.msAt;
    }

    // PulseAudio's stream, by half: rounded down each way; to 33 ms, the
    // stream's ceiling, for misses alone, and to 80 ms for slow renders.
    Size pulse = StartSize(10, 33, 80, 50, 0);
    const int anGrown[] = {15, 22, 33, 33, 49, 73, 80, 80};
    for (int i = 0; i < 8; i++)
    {
        Grow(&pulse, (2 * i + 1) * GROW_SETTLE_MS, i >= 4);
        Grow(&pulse, (2 * i + 1) * GROW_SETTLE_MS + MISS_APART_MS, i >= 4);
        EXPECT_EQ(anGrown[i], pulse.n) << i;
    }
    const int anShrunk[] = {53, 35, 23, 15, 10};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_TRUE(Shrink(&pulse, 1e5 + FLOOR_MS + i * CALM_MS));
        EXPECT_EQ(anShrunk[i], pulse.n);
    }
    EXPECT_FALSE(Shrink(&pulse, 1e6)) << "no shorter than it began";
    // A size asked for past the ceiling is its own ceiling.
    Size asked = StartSize(49, 33, 80, 50, 0);
    Grow(&asked, 1000, false);
    EXPECT_EQ(MISSED_CEILING, Grow(&asked, 1000 + MISS_APART_MS, false));
    EXPECT_EQ(49, asked.n);
}
