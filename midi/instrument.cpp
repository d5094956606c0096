#include "midi/instrument.h"

void OnHScroll(HWND, WPARAM, LPARAM) {}
