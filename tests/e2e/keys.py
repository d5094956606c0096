"""The 30 keys as the end-to-end tests state them, left to right: the control, the MIDI
note it plays, and the X name of the computer key that plays it. tests/keys.h states the
same for the native tests and the fuzzer."""

KEYS = [(1036, 55, "z"), (1007, 56, "s"), (1037, 57, "x"), (1016, 58, "d"), (1018, 59, "c"),
        (1019, 60, "v"), (1017, 61, "g"), (1031, 62, "b"), (1009, 63, "h"), (1028, 64, "n"),
        (1029, 65, "m"), (1011, 66, "k"), (1032, 67, "comma"), (1010, 68, "l"),
        (1033, 69, "period"), (1012, 70, "semicolon"), (1034, 71, "slash"), (1035, 72, "q"),
        (1013, 73, "2"), (1040, 74, "w"), (1014, 75, "3"), (1030, 76, "e"), (1039, 77, "r"),
        (1015, 78, "5"), (1041, 79, "t"), (1020, 80, "6"), (1042, 81, "y"), (1038, 82, "7"),
        (1043, 83, "u"), (1044, 84, "i")]
