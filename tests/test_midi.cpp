/*
 * Checks how note and program messages are packed into words, then that opening, sending and
 * resetting reach the MIDI port with the handle the opening gave, or with a null one where it
 * failed.
 */
#include "fixture.h"
#include "midi/port.h"

struct Packing
{
    const char *what;
    DWORD dwWord;
    DWORD dwExpected;
};

TEST(MidiMessages, PackStatusAndDataBytesIntoOneWord)
{
    // The status is the low byte, then the note or program, then the velocity: note 55 (0x37) at
    // 100 (0x64) gives 0x00643790. A program change leaves the third byte 0.
    const Packing cases[] = {
        {"note on, middle C", MakeNoteOn(60, 100), 0x00643C90},
        {"note on, lowest key", MakeNoteOn(55, 100), 0x00643790},
        {"note on, highest key, loudest", MakeNoteOn(84, 127), 0x007F5490},
        {"note off is velocity 0", MakeNoteOff(60), 0x00003C90},
        {"note off for note 0", MakeNoteOff(0), 0x00000090},
        {"program 0", MakeProgramChange(0), 0x000000C0},
        {"program 127", MakeProgramChange(127), 0x00007FC0},
        {"program 41", MakeProgramChange(41), 0x000029C0},
    };
    for (const Packing &c : cases)
        EXPECT_EQ(c.dwExpected, c.dwWord) << c.what;
}

TEST_F(Piano, PortCallsGoToTheOpenedMapper)
{
    OpenMidiPort();
    SendMidiMessage(0x00643C90);
    ResetMidiPort();
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutOpen", {"-1", "0", "0", "0x00000000"}},
            {"midiOutShortMsg", {"port1", "0x00643C90"}},
            {"midiOutReset", {"port1"}},
        },
        fake::Log()));
}

TEST_F(Piano, WithoutADeviceTheCallsGoToANullHandle)
{
    fake::Settings().bMidiOpenFails = true;
    OpenMidiPort();
    SendMidiMessage(0x000000C0);
    ResetMidiPort();
    EXPECT_EQ(NULL, g_app.hMidiOut);
    // A failed opening does not hold back the later calls: they are still made, with handle 0.
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutOpen", {"-1", "0", "0", "0x00000000"}},
            {"midiOutShortMsg", {"0", "0x000000C0"}},
            {"midiOutReset", {"0"}},
        },
        fake::Log()));
}
