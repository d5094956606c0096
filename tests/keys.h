// The 30 keys as the tests state them, left to right: the control, the MIDI
// note it plays, and the computer key that plays it (its scan code, and the
// key's name on a US keyboard). The native tests and the fuzzer read this
// table, not the program's own (midi/keys.cpp): a wrong note, control or scan
// code there is found by comparing the two. tests/e2e/keys.py states the same
// for the end-to-end tests.
#ifndef TONEBIRD_TEST_KEYS_H
#define TONEBIRD_TEST_KEYS_H

struct TestKey
{
    unsigned short wId;
    int nNote;
    unsigned char bScanCode;
    const char *pszName; // the note, with # for the black keys
    const char *pszKey;  // the US keyboard's key
};

static const TestKey kTestKeys[] = {
    {1036, 55, 0x2C, "G3", "Z"},  {1007, 56, 0x1F, "G#3", "S"}, {1037, 57, 0x2D, "A3", "X"},
    {1016, 58, 0x20, "A#3", "D"}, {1018, 59, 0x2E, "B3", "C"},  {1019, 60, 0x2F, "C4", "V"},
    {1017, 61, 0x22, "C#4", "G"}, {1031, 62, 0x30, "D4", "B"},  {1009, 63, 0x23, "D#4", "H"},
    {1028, 64, 0x31, "E4", "N"},  {1029, 65, 0x32, "F4", "M"},  {1011, 66, 0x25, "F#4", "K"},
    {1032, 67, 0x33, "G4", ","},  {1010, 68, 0x26, "G#4", "L"}, {1033, 69, 0x34, "A4", "."},
    {1012, 70, 0x27, "A#4", ";"}, {1034, 71, 0x35, "B4", "/"},  {1035, 72, 0x10, "C5", "Q"},
    {1013, 73, 0x03, "C#5", "2"}, {1040, 74, 0x11, "D5", "W"},  {1014, 75, 0x04, "D#5", "3"},
    {1030, 76, 0x12, "E5", "E"},  {1039, 77, 0x13, "F5", "R"},  {1015, 78, 0x06, "F#5", "5"},
    {1041, 79, 0x14, "G5", "T"},  {1020, 80, 0x07, "G#5", "6"}, {1042, 81, 0x15, "A5", "Y"},
    {1038, 82, 0x08, "A#5", "7"}, {1043, 83, 0x16, "B5", "U"},  {1044, 84, 0x17, "C6", "I"},
};

#define TEST_KEY_COUNT ((int)(sizeof(kTestKeys) / sizeof(kTestKeys[0])))

#endif
