// The main window's procedure and the handlers that start and end the program.
#ifndef TONEBIRD_DIALOG_H
#define TONEBIRD_DIALOG_H

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void OnInitDialog(HWND hWnd, WPARAM wParam, LPARAM lParam);
void OnClose(HWND hWnd, WPARAM wParam, LPARAM lParam);
// Shows the initialised window and hands it the computer keyboard.
void ShowMainWindow(HWND hWnd);

#endif
