// The device's link to the synthesizer host (synth/), on a local TCP port: a
// thread of its own connects, proves itself with the launcher's secret, and
// connects again whenever the host has gone, telling each channel's last
// program and controllers first.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "device/device.h"

#define CONNECT_WAIT_MS 1000 // on the link's own thread: the program waits for none of it
#define RETRY_MS        200

static SOCKET sockSynth = INVALID_SOCKET; // proved and welcomed; the link's thread owns it
static BOOL bConnected;                   // the program's thread may send on it
static HANDLE hWorker;
static BYTE abKey[KEY_BYTES];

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

static BOOL ReadKey(void)
{
    char szKey[2 * KEY_BYTES + 2];
    DWORD cch = GetEnvironmentVariableA("TONEBIRD_SYNTH_KEY", szKey, sizeof szKey);
    BOOL bRead = cch == 2 * KEY_BYTES && WireReadKey(szKey, abKey);
    SecureZeroMemory(szKey, sizeof szKey);
    return bRead;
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
void SendWords(const uint32_t *pdwWords, int nWords)
{
    static BYTE ab[STATE_WORDS_MAX * WIRE_WORD_BYTES]; // inside csDevice
    if (!bConnected)
        return;
    if (nWords > STATE_WORDS_MAX)
        nWords = STATE_WORDS_MAX;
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
        // A word cut in half would garble the rest: the link connects anew.
        bConnected = FALSE;
        shutdown(sockSynth, SD_BOTH);
    }
}

void SendWord(uint32_t dwWord)
{
    SendWords(&dwWord, 1);
}

// What a new connection hears first, in one call as the notes go.
static void SendState(void)
{
    static uint32_t adwWords[STATE_WORDS_MAX]; // inside csDevice
    SendWords(adwWords, StateWords(&memory, adwWords));
}

// The link's own thread: connects, and connects again whenever the host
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
void AllNotesOff(void)
{
    uint32_t adwWords[MIDI_CHANNELS];
    for (int nChannel = 0; nChannel < MIDI_CHANNELS; nChannel++)
        adwWords[nChannel] = 0xB0 | nChannel | CC_ALL_NOTES_OFF << 8;
    SendWords(adwWords, MIDI_CHANNELS);
}

void StartLink(void)
{
    if (hWorker == NULL)
        hWorker = CreateThread(NULL, 0, RunConnection, NULL, 0, NULL);
}
