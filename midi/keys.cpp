#include "midi/keys.h"

void OnCommand(HWND, WPARAM, LPARAM) {}

void OnTimer(HWND, WPARAM, LPARAM) {}
