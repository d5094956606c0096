/*
 * Identifiers shared by the resource script and the program.
 *
 * The dialog template, the picture and the icon are named resources
 * ("ID_MUSIC_DLG", "MYBMP", "IDI_ICON1"), so their names are not macros here;
 * a macro would turn them into numbers inside the resource script.
 */
#ifndef TONEBIRD_RESOURCE_H
#define TONEBIRD_RESOURCE_H

/* The exit button's image, the one resource known by number. */
#define IDB_TOOLBAR 103

/* The toolbar's one command. */
#define ID_EXIT 100

/* Instrument group and the strength-and-length group. */
#define IDC_INSTRUMENT_BAR    1000
#define IDC_INSTRUMENT_NUMBER 1001
#define IDC_INSTRUMENT_NAME   1002
#define IDC_STRENGTH_NUMBER   1003
#define IDC_LENGTH_NUMBER     1004
#define IDC_STRENGTH_BAR      1005
#define IDC_LENGTH_BAR        1006

/* Keyboard, named by the note each key plays. The numbers are not in
   keyboard order; 1008 and 1021 to 1027 belong to no key. */
#define IDC_KEY_GS3 1007
#define IDC_KEY_DS4 1009
#define IDC_KEY_GS4 1010
#define IDC_KEY_FS4 1011
#define IDC_KEY_AS4 1012
#define IDC_KEY_CS5 1013
#define IDC_KEY_DS5 1014
#define IDC_KEY_FS5 1015
#define IDC_KEY_AS3 1016
#define IDC_KEY_CS4 1017
#define IDC_KEY_B3  1018
#define IDC_KEY_C4  1019
#define IDC_KEY_GS5 1020
#define IDC_KEY_E4  1028
#define IDC_KEY_F4  1029
#define IDC_KEY_E5  1030
#define IDC_KEY_D4  1031
#define IDC_KEY_G4  1032
#define IDC_KEY_A4  1033
#define IDC_KEY_B4  1034
#define IDC_KEY_C5  1035
#define IDC_KEY_G3  1036
#define IDC_KEY_A3  1037
#define IDC_KEY_AS5 1038
#define IDC_KEY_F5  1039
#define IDC_KEY_D5  1040
#define IDC_KEY_G5  1041
#define IDC_KEY_A5  1042
#define IDC_KEY_B5  1043
#define IDC_KEY_C6  1044

#endif
