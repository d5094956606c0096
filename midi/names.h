// The General MIDI names of the 128 programs, as they are known in Japan.
#ifndef TONEBIRD_NAMES_H
#define TONEBIRD_NAMES_H

#include <windows.h>

LPCWSTR InstrumentName(int nProgram);

#endif
