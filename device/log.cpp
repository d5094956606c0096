// The device's log: what it received, with the time, for the tests to read.
#include "device/device.h"

static HANDLE hLog = INVALID_HANDLE_VALUE;

// Milliseconds on the clock of Wine's own timestamps (the system's raw
// monotonic clock), with microseconds.
static void FormatNow(char *pszText)
{
    LARGE_INTEGER liNow, liFreq;
    QueryPerformanceCounter(&liNow);
    QueryPerformanceFrequency(&liFreq);
    ULONGLONG qwMicro = (ULONGLONG)liNow.QuadPart / (ULONGLONG)liFreq.QuadPart * 1000000 +
                        (ULONGLONG)liNow.QuadPart % (ULONGLONG)liFreq.QuadPart * 1000000 /
                            (ULONGLONG)liFreq.QuadPart;
    wsprintfA(pszText, "%lu.%03lu", (unsigned long)(qwMicro / 1000),
              (unsigned long)(qwMicro % 1000));
}

void OpenLog(void)
{
    char szPath[MAX_PATH];
    DWORD cch = GetEnvironmentVariableA("TONEBIRD_DEVICE_LOG", szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return;
    hLog = CreateFileA(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

// One line a event: "<ms> <what>", written at once so that a reader sees it.
void Log(const char *pszWhat)
{
    if (hLog == INVALID_HANDLE_VALUE)
        return;
    char szLine[128];
    FormatNow(szLine);
    lstrcatA(szLine, " ");
    lstrcatA(szLine, pszWhat);
    lstrcatA(szLine, "\n");
    DWORD cbWritten;
    WriteFile(hLog, szLine, (DWORD)lstrlenA(szLine), &cbWritten, NULL);
}

bool LogOpen(void)
{
    return hLog != INVALID_HANDLE_VALUE;
}
