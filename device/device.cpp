// A MIDI output device for Wine that plays through Tonebird's synthesizer host.
//
// Wine loads the MIDI mapper as the driver midimap.dll; the project's prefixes
// put this one in its place. It passes every short message to the host
// (synth/) on a local TCP port, and writes what it received, with
// the time, to a log that the tests read. A thread of its own connects, proves
// itself with the launcher's secret, and connects again whenever the host has
// gone, sending each channel's last program and controllers first. The
// program's thread never waits on any of it: while there is no host, the
// device opens all the same and plays nothing.
//
// Set by the environment:
//   TONEBIRD_SYNTH_PORT  the host's port on 127.0.0.1 (no synthesizer without it)
//   TONEBIRD_SYNTH_KEY   the secret, 64 hex digits, that the host asks proof of
//   TONEBIRD_DEVICE_LOG  the log's Windows path (no log without it)
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "wire/wire.h"

// winmm exports it; not every SDK declares it.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice,
                                      DWORD dwMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2);

#define MAX_CLIENTS     8
#define CONNECT_WAIT_MS 1000 // on the device's own thread: the program waits for none of it
#define RETRY_MS        200

struct Client
{
    BOOL bOpen;
    DWORD dwFlags; // how the client wants to be called back
    MIDIOPENDESC desc;
};

// What a channel was last told, to tell a new connection first.
struct ChannelState
{
    int nProgram;                         // -1 until one is chosen
    signed char acControl[CC_MODE_FIRST]; // -1 for never set
    int nBend;                            // -1 for never moved
};

static Client clients[MAX_CLIENTS];
static int nOpen;
static ChannelState channels[MIDI_CHANNELS];
static BYTE bRunning;                     // the last status, for messages sent without one
static SOCKET sockSynth = INVALID_SOCKET; // proved and welcomed; the worker owns it
static BOOL bConnected;                   // the program's thread may send on it
static HANDLE hWorker;
static BYTE abKey[KEY_BYTES];
static HANDLE hLog = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION csDevice; // winmm may call from any thread of the client

static const WCHAR szDeviceName[] = L"Tonebird Synth";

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

// --- the host ----------------------------------------------------------------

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

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static BOOL ReadKey(void)
{
    char szKey[2 * KEY_BYTES + 2];
    DWORD cch = GetEnvironmentVariableA("TONEBIRD_SYNTH_KEY", szKey, sizeof szKey);
    if (cch != 2 * KEY_BYTES)
        return FALSE;
    for (int i = 0; i < KEY_BYTES; i++)
    {
        int nHigh = HexDigit(szKey[2 * i]), nLow = HexDigit(szKey[2 * i + 1]);
        if (nHigh < 0 || nLow < 0)
            return FALSE;
        abKey[i] = (BYTE)(nHigh << 4 | nLow);
    }
    SecureZeroMemory(szKey, sizeof szKey);
    return TRUE;
}

// The answer to the host's challenge: its HMAC-SHA-256, keyed with the secret.
static BOOL Prove(const BYTE *pbNonce, BYTE *pbProof)
{
    BCRYPT_ALG_HANDLE hAlgorithm;
    if (BCryptOpenAlgorithmProvider(&hAlgorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0)
        return FALSE;
    BCRYPT_HASH_HANDLE hHash;
    BOOL bDone = FALSE;
    if (BCryptCreateHash(hAlgorithm, &hHash, NULL, 0, abKey, KEY_BYTES, 0) == 0)
    {
        bDone = BCryptHashData(hHash, (PUCHAR)pbNonce, WIRE_NONCE_BYTES, 0) == 0 &&
                BCryptFinishHash(hHash, pbProof, WIRE_PROOF_BYTES, 0) == 0;
        BCryptDestroyHash(hHash);
    }
    BCryptCloseAlgorithmProvider(hAlgorithm, 0);
    return bDone;
}

// Waits, on the worker's thread only, for s to be readable (or writable);
// for ever where nWaitMs is negative.
static BOOL Ready(SOCKET s, BOOL bWrite, int nWaitMs)
{
    fd_set fds, fdsFailed;
    FD_ZERO(&fds);
    FD_ZERO(&fdsFailed);
    FD_SET(s, &fds);
    FD_SET(s, &fdsFailed);
    timeval tv = {nWaitMs / 1000, nWaitMs % 1000 * 1000};
    if (select(0, bWrite ? NULL : &fds, bWrite ? &fds : NULL, &fdsFailed,
               nWaitMs < 0 ? NULL : &tv) < 1)
        return FALSE;
    return !FD_ISSET(s, &fdsFailed);
}

static BOOL ReceiveAll(SOCKET s, BYTE *pb, int cb)
{
    for (int cbGot = 0; cbGot < cb;)
    {
        if (!Ready(s, FALSE, CONNECT_WAIT_MS))
            return FALSE;
        int n = recv(s, (char *)pb + cbGot, cb - cbGot, 0);
        if (n <= 0)
            return FALSE;
        cbGot += n;
    }
    return TRUE;
}

// A connection to the host, proved and welcomed, or INVALID_SOCKET.
static SOCKET Connect(int nPort)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    u_long ulNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &ulNonBlocking);
    BOOL bNoDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&bNoDelay, sizeof bNoDelay);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // only ever this machine
    BYTE abGreeting[WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES], abProof[WIRE_PROOF_BYTES], bWelcome = 0;
    BOOL bMade = connect(s, (const sockaddr *)&addr, sizeof addr) == 0 ||
                 (WSAGetLastError() == WSAEWOULDBLOCK && Ready(s, TRUE, CONNECT_WAIT_MS));
    int nError = 0, cbError = sizeof nError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&nError, &cbError);
    if (bMade && nError == 0 && ReceiveAll(s, abGreeting, sizeof abGreeting) &&
        memcmp(abGreeting, WIRE_MAGIC, WIRE_MAGIC_BYTES) == 0 &&
        Prove(abGreeting + WIRE_MAGIC_BYTES, abProof) &&
        send(s, (const char *)abProof, sizeof abProof, 0) == (int)sizeof abProof &&
        ReceiveAll(s, &bWelcome, 1) && bWelcome == WIRE_WELCOME)
        return s;
    closesocket(s);
    return INVALID_SOCKET;
}

// Sends words whole or not at all, in one call (each socket call is a round
// trip to Wine's server): a host that has stopped reading costs a dropped
// message, never a wait. Called inside csDevice.
static void SendWords(const DWORD *pdwWords, int nWords)
{
    if (!bConnected)
        return;
    BYTE ab[MIDI_CHANNELS * WIRE_WORD_BYTES];
    if (nWords > MIDI_CHANNELS)
        nWords = MIDI_CHANNELS;
    for (int i = 0; i < nWords; i++)
    {
        BYTE *pb = ab + i * WIRE_WORD_BYTES;
        pb[0] = (BYTE)pdwWords[i];
        pb[1] = (BYTE)(pdwWords[i] >> 8);
        pb[2] = (BYTE)(pdwWords[i] >> 16);
        pb[3] = 0;
    }
    int cb = nWords * WIRE_WORD_BYTES;
    int cbSent = send(sockSynth, (const char *)ab, cb, 0);
    if (cbSent == cb)
        return;
    Log("dropped");
    if (cbSent > 0 || WSAGetLastError() != WSAEWOULDBLOCK)
    {
        // A word cut in half would garble the rest: the worker connects anew.
        bConnected = FALSE;
        shutdown(sockSynth, SD_BOTH);
    }
}

static void SendWord(DWORD dwWord)
{
    SendWords(&dwWord, 1);
}

// What a new connection hears first: each channel's controllers, then its
// program (after the bank that the controllers chose) and its pitch bend.
static void SendState(void)
{
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
    {
        const ChannelState *pState = &channels[nChannel];
        for (int nControl = 0; nControl < CC_MODE_FIRST; nControl++)
            if (pState->acControl[nControl] >= 0)
                SendWord(0xB0 | nChannel | nControl << 8 | pState->acControl[nControl] << 16);
        if (pState->nProgram >= 0)
            SendWord(0xC0 | nChannel | pState->nProgram << 8);
        if (pState->nBend >= 0)
            SendWord(0xE0 | nChannel | (pState->nBend & 0x7F) << 8 | (pState->nBend >> 7) << 16);
    }
}

// The device's own thread: connects, and connects again whenever the host
// has gone, for as long as the process runs.
static DWORD WINAPI RunConnection(LPVOID)
{
    int nPort = SynthPort();
    WSADATA wsa;
    if (nPort == 0 || !ReadKey() || WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    {
        Log("silent");
        return 0;
    }
    BOOL bToldSilent = FALSE;
    for (;;)
    {
        SOCKET s = Connect(nPort);
        if (s == INVALID_SOCKET)
        {
            if (!bToldSilent)
                Log("silent");
            bToldSilent = TRUE;
            Sleep(RETRY_MS);
            continue;
        }
        EnterCriticalSection(&csDevice);
        sockSynth = s;
        bConnected = TRUE;
        SendState();
        Log("synth");
        LeaveCriticalSection(&csDevice);
        bToldSilent = FALSE;

        // The host says nothing more: readable means it has gone, or the
        // program's thread shut the connection after a failed send. Nothing
        // wakes the thread meanwhile: an idle piano costs nothing.
        char ch;
        while (Ready(s, FALSE, -1) && recv(s, &ch, 1, 0) > 0)
            ;
        EnterCriticalSection(&csDevice);
        if (bConnected)
            Log("lost");
        bConnected = FALSE;
        sockSynth = INVALID_SOCKET;
        LeaveCriticalSection(&csDevice);
        closesocket(s);
    }
}

// What midiOutReset does: every sounding note on every channel ends. The
// programs stay as they are.
static void AllNotesOff(void)
{
    DWORD adwWords[MIDI_CHANNELS];
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
        adwWords[nChannel] = 0xB0 | nChannel | CC_ALL_NOTES_OFF << 8;
    SendWords(adwWords, MIDI_CHANNELS);
}

// Keeps what a new connection must be told, and resolves running status.
static DWORD Remember(DWORD dwMessage)
{
    BYTE bStatus = (BYTE)dwMessage;
    if (bStatus >= 0xF8)
        return dwMessage; // real-time: running status goes on
    if (bStatus >= 0xF0)
    {
        bRunning = 0;
        return dwMessage;
    }
    if (bStatus < 0x80)
    {
        if (bRunning == 0)
            return dwMessage; // the host drops it
        dwMessage = bRunning | (dwMessage & 0xFFFF) << 8;
        bStatus = bRunning;
    }
    bRunning = bStatus;
    int nChannel = bStatus & 0x0F, nData1 = (dwMessage >> 8) & 0xFF,
        nData2 = (dwMessage >> 16) & 0xFF;
    if (nData1 >= 0x80 || nData2 >= 0x80)
        return dwMessage;
    switch (bStatus & 0xF0)
    {
    case 0xB0:
        if (nData1 < CC_MODE_FIRST)
            channels[nChannel].acControl[nData1] = (signed char)nData2;
        break;
    case 0xC0:
        channels[nChannel].nProgram = nData1;
        break;
    case 0xE0:
        channels[nChannel].nBend = nData1 | nData2 << 7;
        break;
    }
    return dwMessage;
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

    if (hLog == INVALID_HANDLE_VALUE)
        OpenLog();
    nOpen++;
    Log("open");
    if (hWorker == NULL)
        hWorker = CreateThread(NULL, 0, RunConnection, NULL, 0, NULL);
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
    nOpen--;
    Notify(pClient, MOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

static DWORD ShortMessage(DWORD dwMessage)
{
    char szLine[48];
    wsprintfA(szLine, "data 0x%08lX", (unsigned long)dwMessage);
    Log(szLine);
    SendWord(Remember(dwMessage));
    return MMSYSERR_NOERROR;
}

// System-exclusive data is not played: it is logged and handed back.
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
        for (ChannelState &state : channels)
        {
            state.nProgram = state.nBend = -1;
            FillMemory(state.acControl, sizeof state.acControl, 0xFF);
        }
    }
    else if (dwReason == DLL_PROCESS_DETACH && nOpen > 0)
    {
        // The process ends with the port open, as the piano leaves it: as on
        // Windows, the notes it left sounding stop with it. The worker has
        // been stopped already, perhaps inside the lock: then nothing is sent.
        if (TryEnterCriticalSection(&csDevice))
        {
            AllNotesOff();
            LeaveCriticalSection(&csDevice);
        }
        Log("exit");
    }
    return TRUE;
}
