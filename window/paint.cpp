#include "window/paint.h"

void OnPaint(HWND, WPARAM, LPARAM) {}
