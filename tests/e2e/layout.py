"""The window as it is meant to be: the dialog and its 37 controls, in tab order."""

WS_CHILD, WS_VISIBLE, WS_TABSTOP, WS_BORDER = 0x40000000, 0x10000000, 0x00010000, 0x00800000
ES_AUTOHSCROLL, SBS_HORZ = 0x0080, 0x0000
BS_DEFPUSHBUTTON, BS_BOTTOM, BS_VCENTER = 0x0001, 0x0800, 0x0C00
WS_EX_DLGMODALFRAME = 0x0001

DIALOG_STYLE = 0x80CA00C0  # popup, caption, system menu, minimise box, modal frame, font
CAPTION = "Tonebird"
FONT = ("ＭＳ Ｐゴシック", 16, 0, 0, 1)  # face, points, weight, italic, character set

BOX = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL
WHITE = WS_TABSTOP | BS_DEFPUSHBUTTON | BS_BOTTOM
BLACK = WS_TABSTOP | BS_DEFPUSHBUTTON

# id, class, caption, x, y, width, height, styles beyond child and visible, extended styles
CONTROLS = [
    (1001, "Edit", "", 22, 27, 32, 12, BOX, 0),
    (1002, "Edit", "", 92, 27, 25, 12, BOX, 0),
    (1000, "ScrollBar", "", 24, 42, 81, 8, SBS_HORZ, 0),
    (1003, "Edit", "", 40, 82, 25, 12, BOX, 0),
    (1005, "ScrollBar", "", 72, 84, 46, 8, SBS_HORZ, 0),
    (1004, "Edit", "", 40, 99, 25, 12, BOX, 0),
    (1006, "ScrollBar", "", 72, 101, 47, 8, SBS_HORZ, 0),
    (1036, "Button", "ソ", 10, 132, 15, 62, BS_DEFPUSHBUTTON | BS_BOTTOM, WS_EX_DLGMODALFRAME),
    (1037, "Button", "ラ", 25, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1018, "Button", "シ", 40, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1019, "Button", "ド", 55, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1031, "Button", "レ", 70, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1028, "Button", "ミ", 85, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1029, "Button", "ファ", 100, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1032, "Button", "ソ", 115, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1033, "Button", "ラ", 130, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1034, "Button", "シ", 145, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1035, "Button", "ド", 160, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1040, "Button", "レ", 175, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1030, "Button", "ミ", 190, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1039, "Button", "ファ", 205, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1041, "Button", "ソ", 220, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1042, "Button", "ラ", 235, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1043, "Button", "シ", 250, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1044, "Button", "ド", 265, 132, 15, 62, WHITE, WS_EX_DLGMODALFRAME),
    (1007, "Button", "#", 19, 119, 10, 13, BLACK, 0),
    (1038, "Button", "#", 257, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1020, "Button", "#", 228, 119, 10, 13, BLACK, 0),
    (1015, "Button", "#", 212, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1014, "Button", "#", 183, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1013, "Button", "#", 168, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1012, "Button", "#", 140, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1010, "Button", "#", 125, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1011, "Button", "#", 110, 119, 10, 13, BLACK | BS_BOTTOM, 0),
    (1009, "Button", "#", 79, 119, 10, 13, BLACK | BS_VCENTER, 0),
    (1017, "Button", "#", 65, 119, 10, 13, BLACK | BS_VCENTER, 0),
    (1016, "Button", "#", 34, 119, 10, 13, BLACK | BS_VCENTER, 0),
]
