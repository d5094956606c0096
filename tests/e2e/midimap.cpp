// A MIDI output device for Wine that plays through FluidSynth.
//
// Wine loads the MIDI mapper as the driver midimap.dll; the project's prefixes
// put this one in its place. It passes every short message to FluidSynth's
// command shell on a local TCP port, and writes what it received, with the time,
// to a log that the tests read. Where FluidSynth is not there it opens all the
// same and drops what it gets: a piano must never wait on its synthesizer.
//
// Set by the environment:
//   TONEBIRD_SYNTH_PORT  FluidSynth's shell port on 127.0.0.1 (no synthesizer without it)
//   TONEBIRD_DEVICE_LOG  the log's Windows path (no log without it)
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

// winmm exports it; not every SDK declares it.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice,
                                      DWORD dwMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2);

#define MAX_CLIENTS     8
#define MIDI_CHANNELS   16
#define CONNECT_WAIT_MS 250 // a shell on this machine answers at once or not at all
#define ALL_NOTES_OFF   123

struct Client
{
    BOOL bOpen;
    DWORD dwFlags; // how the client wants to be called back
    MIDIOPENDESC desc;
};

static Client clients[MAX_CLIENTS];
static int nOpen;
static SOCKET sockSynth = INVALID_SOCKET;
static BOOL bWinsock;
static HANDLE hLog = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION csDevice; // winmm may call from any thread of the client

static const WCHAR szDeviceName[] = L"Tonebird FluidSynth";

// --- the log ---------------------------------------------------------------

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

static void OpenLog(void)
{
    char szPath[MAX_PATH];
    DWORD cch = GetEnvironmentVariableA("TONEBIRD_DEVICE_LOG", szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return;
    hLog = CreateFileA(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

// One line a event: "<ms> <what>", written at once so that a reader sees it.
static void Log(const char *pszWhat)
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

// --- FluidSynth's shell ------------------------------------------------------

static void Disconnect(void)
{
    if (sockSynth != INVALID_SOCKET)
        closesocket(sockSynth);
    sockSynth = INVALID_SOCKET;
}

static int SynthPort(void)
{
    char szPort[8];
    DWORD cch = GetEnvironmentVariableA("TONEBIRD_SYNTH_PORT", szPort, sizeof szPort);
    if (cch == 0 || cch >= sizeof szPort)
        return 0;
    int nPort = 0;
    for (DWORD i = 0; i < cch; i++)
    {
        if (szPort[i] < '0' || szPort[i] > '9')
            return 0;
        nPort = nPort * 10 + szPort[i] - '0';
    }
    return nPort <= 65535 ? nPort : 0;
}

// Whether a connection begun without blocking is made within the wait.
static BOOL Connected(SOCKET s)
{
    fd_set fdsWrite, fdsFailed;
    FD_ZERO(&fdsWrite);
    FD_ZERO(&fdsFailed);
    FD_SET(s, &fdsWrite);
    FD_SET(s, &fdsFailed);
    timeval tv = {0, CONNECT_WAIT_MS * 1000};
    if (select(0, NULL, &fdsWrite, &fdsFailed, &tv) != 1 || FD_ISSET(s, &fdsFailed))
        return FALSE;
    int nError = 0, cbError = sizeof nError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&nError, &cbError);
    return nError == 0;
}

// A connection that is never waited on for long: refused or silent, the
// device goes on without it.
static void Connect(void)
{
    int nPort = SynthPort();
    if (nPort == 0)
        return;
    if (!bWinsock)
    {
        WSADATA wsa;
        bWinsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        if (!bWinsock)
            return;
    }
    sockSynth = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sockSynth == INVALID_SOCKET)
        return;
    u_long ulNonBlocking = 1;
    ioctlsocket(sockSynth, FIONBIO, &ulNonBlocking);
    BOOL bNoDelay = TRUE;
    setsockopt(sockSynth, IPPROTO_TCP, TCP_NODELAY, (const char *)&bNoDelay, sizeof bNoDelay);

    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // only ever this machine
    if (connect(sockSynth, (const sockaddr *)&addr, sizeof addr) == 0)
        return;
    if (WSAGetLastError() != WSAEWOULDBLOCK || !Connected(sockSynth))
        Disconnect();
}

// Sends the commands whole or not at all; a shell that has stopped reading
// costs a dropped command, never a wait.
static void SendCommands(const char *pszCommands)
{
    if (sockSynth == INVALID_SOCKET)
        return;
    // The shell answers only what goes wrong; now and then its answers are
    // read and dropped, so that they never fill the connection. (Each socket
    // call is a round trip to Wine's server: not at every message.)
    static unsigned nSends;
    char szDrain[256];
    if (nSends++ % 64 == 0)
        while (recv(sockSynth, szDrain, sizeof szDrain, 0) > 0)
            ;
    int cb = lstrlenA(pszCommands);
    int cbSent = send(sockSynth, pszCommands, cb, 0);
    if (cbSent != cb)
    {
        Log("dropped");
        if (cbSent > 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            Disconnect(); // a command cut in half would garble the next one
    }
}

// The shell's command for a channel message; nothing for the rest.
static BOOL ShellCommand(DWORD dwMessage, char *pszCommand)
{
    int nStatus = dwMessage & 0xF0, nChannel = dwMessage & 0x0F;
    int nData1 = (dwMessage >> 8) & 0x7F, nData2 = (dwMessage >> 16) & 0x7F;
    switch (nStatus)
    {
    case 0x90:
        if (nData2 == 0) // a note-on with velocity 0 is a note-off
            wsprintfA(pszCommand, "noteoff %d %d\n", nChannel, nData1);
        else
            wsprintfA(pszCommand, "noteon %d %d %d\n", nChannel, nData1, nData2);
        return TRUE;
    case 0x80:
        wsprintfA(pszCommand, "noteoff %d %d\n", nChannel, nData1);
        return TRUE;
    case 0xB0:
        wsprintfA(pszCommand, "cc %d %d %d\n", nChannel, nData1, nData2);
        return TRUE;
    case 0xC0:
        wsprintfA(pszCommand, "prog %d %d\n", nChannel, nData1);
        return TRUE;
    case 0xE0:
        wsprintfA(pszCommand, "pitch_bend %d %d\n", nChannel, nData1 | nData2 << 7);
        return TRUE;
    }
    return FALSE;
}

// What midiOutReset does: every sounding note on every channel ends. The
// programs stay as they are.
static void AllNotesOff(void)
{
    char szCommands[MIDI_CHANNELS * 16];
    szCommands[0] = 0;
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        char szLine[16];
        wsprintfA(szLine, "cc %d %d 0\n", nChannel, ALL_NOTES_OFF);
        lstrcatA(szCommands, szLine);
    }
    SendCommands(szCommands);
}

// --- the driver's messages ---------------------------------------------------

static void Notify(Client *pClient, UINT uMsg, DWORD_PTR dwParam1)
{
    DriverCallback(pClient->desc.dwCallback, HIWORD(pClient->dwFlags), (HDRVR)pClient->desc.hMidi,
                   uMsg, pClient->desc.dwInstance, dwParam1, 0);
}

static DWORD Open(DWORD_PTR dwUser, LPMIDIOPENDESC pDesc, DWORD dwFlags)
{
    int i = 0;
    while (i < MAX_CLIENTS && clients[i].bOpen)
        i++;
    if (i == MAX_CLIENTS || pDesc == NULL)
        return MMSYSERR_ALLOCATED;
    clients[i].bOpen = TRUE;
    clients[i].dwFlags = dwFlags;
    clients[i].desc = *pDesc;
    *(DWORD_PTR *)dwUser = (DWORD_PTR)(i + 1);

    if (nOpen++ == 0)
    {
        if (hLog == INVALID_HANDLE_VALUE)
            OpenLog();
        Connect();
    }
    Log(sockSynth != INVALID_SOCKET ? "open synth" : "open silent");
    Notify(&clients[i], MOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

static Client *ClientOf(DWORD_PTR dwUser)
{
    if (dwUser < 1 || dwUser > MAX_CLIENTS || !clients[dwUser - 1].bOpen)
        return NULL;
    return &clients[dwUser - 1];
}

static DWORD Close(Client *pClient)
{
    // As when a port closes on Windows: nothing goes on sounding.
    AllNotesOff();
    Log("close");
    pClient->bOpen = FALSE;
    if (--nOpen == 0)
        Disconnect();
    Notify(pClient, MOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

static DWORD ShortMessage(DWORD dwMessage)
{
    char szLine[48];
    wsprintfA(szLine, "data 0x%08lX", (unsigned long)dwMessage);
    Log(szLine);
    char szCommand[48];
    if (ShellCommand(dwMessage, szCommand))
        SendCommands(szCommand);
    return MMSYSERR_NOERROR;
}

// System-exclusive data has no shell command: it is logged and handed back.
static DWORD LongMessage(Client *pClient, LPMIDIHDR pHeader, DWORD_PTR cbHeader)
{
    if (pHeader == NULL || cbHeader < sizeof(MIDIHDR) || !(pHeader->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    char szLine[48];
    wsprintfA(szLine, "longdata %lu", (unsigned long)pHeader->dwBufferLength);
    Log(szLine);
    pHeader->dwFlags &= ~MHDR_INQUEUE;
    pHeader->dwFlags |= MHDR_DONE;
    Notify(pClient, MOM_DONE, (DWORD_PTR)pHeader);
    return MMSYSERR_NOERROR;
}

static DWORD Capabilities(LPMIDIOUTCAPSW pCaps, DWORD_PTR cbCaps)
{
    if (pCaps == NULL)
        return MMSYSERR_INVALPARAM;
    MIDIOUTCAPSW caps = {};
    caps.wMid = 0xFFFF; // no manufacturer's number: MM_UNMAPPED
    caps.wPid = 0xFFFF;
    caps.vDriverVersion = 0x0100;
    lstrcpynW(caps.szPname, szDeviceName, MAXPNAMELEN);
    caps.wTechnology = MOD_SWSYNTH;
    caps.wVoices = 256;
    caps.wNotes = 256;
    caps.wChannelMask = 0xFFFF;
    CopyMemory(pCaps, &caps, cbCaps < sizeof caps ? (SIZE_T)cbCaps : sizeof caps);
    return MMSYSERR_NOERROR;
}

// The one device is the mapper itself: winmm numbers it 0xFFFF, so the device
// number is not looked at.
extern "C" DWORD WINAPI modMessage(UINT, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                   DWORD_PTR dwParam2)
{
    if (uMsg == DRVM_INIT || uMsg == DRVM_EXIT || uMsg == DRVM_ENABLE || uMsg == DRVM_DISABLE)
        return MMSYSERR_NOERROR;
    if (uMsg == MODM_GETNUMDEVS)
        return 1;
    if (uMsg == MODM_GETDEVCAPS)
        return Capabilities((LPMIDIOUTCAPSW)dwParam1, dwParam2);

    EnterCriticalSection(&csDevice);
    DWORD dwResult = MMSYSERR_NOTSUPPORTED; // preparing headers is left to winmm
    if (uMsg == MODM_OPEN)
    {
        dwResult = Open(dwUser, (LPMIDIOPENDESC)dwParam1, (DWORD)dwParam2);
    }
    else if (Client *pClient = ClientOf(dwUser)) // the value Open gave back
    {
        switch (uMsg)
        {
        case MODM_CLOSE:
            dwResult = Close(pClient);
            break;
        case MODM_DATA:
            dwResult = ShortMessage((DWORD)dwParam1);
            break;
        case MODM_LONGDATA:
            dwResult = LongMessage(pClient, (LPMIDIHDR)dwParam1, dwParam2);
            break;
        case MODM_RESET:
            Log("reset");
            AllNotesOff();
            dwResult = MMSYSERR_NOERROR;
            break;
        }
    }
    else
    {
        dwResult = MMSYSERR_INVALHANDLE;
    }
    LeaveCriticalSection(&csDevice);
    return dwResult;
}

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg,
                                       LPARAM lParam1, LPARAM lParam2)
{
    switch (uMsg)
    {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_CONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRVCNF_OK;
    }
    return DefDriverProc(dwDriverId, hDriver, uMsg, lParam1, lParam2);
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        DisableThreadLibraryCalls(hInstance);
        InitializeCriticalSection(&csDevice);
    }
    else if (dwReason == DLL_PROCESS_DETACH && nOpen > 0)
    {
        // The process ends with the port open, as the piano leaves it: as on
        // Windows, the notes it left sounding stop with it.
        AllNotesOff();
        Log("exit");
        Disconnect();
    }
    return TRUE;
}
