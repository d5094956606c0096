// The device's link to the synthesizer host (synth/), on a local TCP port: a
// thread of its own reads where the host is from the launcher's link file,
// connects, proves itself with the secret and has the host prove itself in
// turn, and connects again whenever the host has gone, telling each
// channel's last program and controllers first.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "device/device.h"

// The whole of a connection's making, from connect to the host's proof, on
// the link's own thread (the program waits for none of it): a host on this
// machine answers within milliseconds, and one that drips its answer out
// keeps the device from the next try no longer than this.
#define CONNECT_WAIT_MS 1000
#define RETRY_MS        200
#define HELD_WORDS_MAX  256 // sent before the first link is up, played once it is

static SOCKET sockSynth = INVALID_SOCKET; // proved and welcomed; the link's thread owns it
static BOOL bConnected;                   // the program's thread may send on it
// A program that plays as soon as it has opened the device plays before the
// link is up: its first words wait for the first connection, in order, and
// go with it; where that fails, they are dropped. Inside csDevice.
static BOOL bFirstTry = TRUE;
static uint32_t adwHeld[HELD_WORDS_MAX];
static int nHeld;
static HANDLE hWorker;
static BYTE abKey[KEY_BYTES];

// The link file, read afresh at each connection (the launcher writes it anew
// when it starts the host again, on another port): its line as
// WireReadLink reads it. The port, and the key into abKey; 0 where there is
// no good file.
static int ReadLink(void)
{
    char szPath[MAX_PATH];
    DWORD cchPath = GetEnvironmentVariableA("TONEBIRD_SYNTH_LINK", szPath, sizeof szPath);
    if (cchPath == 0 || cchPath >= sizeof szPath)
        return 0;
    HANDLE hFile = CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return 0;
    char szLink[8 + 2 * KEY_BYTES + 8] = {};
    DWORD cb = 0;
    BOOL bRead = ReadFile(hFile, szLink, sizeof szLink - 1, &cb, NULL);
    CloseHandle(hFile);
    int nPort = 0;
    BOOL bGood = bRead && WireReadLink(szLink, (int)cb, &nPort, abKey);
    SecureZeroMemory(szLink, sizeof szLink);
    return bGood ? nPort : 0;
}

// A proof (wire/wire.h): the HMAC-SHA-256, keyed with the secret, of a
// label, the port, the checker's challenge and the prover's.
static BOOL Prove(const char *pszLabel, int nPort, const BYTE *pbCheckers, const BYTE *pbProvers,
                  BYTE *pbProof)
{
    BYTE abProved[WIRE_PROVED_BYTES];
    WireProved(pszLabel, (uint16_t)nPort, pbCheckers, pbProvers, abProved);
    BCRYPT_ALG_HANDLE hAlgorithm;
    if (BCryptOpenAlgorithmProvider(&hAlgorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0)
        return FALSE;
    BCRYPT_HASH_HANDLE hHash;
    BOOL bDone = FALSE;
    if (BCryptCreateHash(hAlgorithm, &hHash, NULL, 0, abKey, KEY_BYTES, 0) == 0)
    {
        bDone = BCryptHashData(hHash, abProved, sizeof abProved, 0) == 0 &&
                BCryptFinishHash(hHash, pbProof, WIRE_PROOF_BYTES, 0) == 0;
        BCryptDestroyHash(hHash);
    }
    BCryptCloseAlgorithmProvider(hAlgorithm, 0);
    return bDone;
}

// Whether the host proved that it holds the secret, on the device's own
// challenge and the port that the device connected to: whoever else listens
// on the port, or passes on what a host on another port says, hears no note.
static BOOL HostProved(int nPort, const BYTE *pbNonce, const BYTE *pbHosts, const BYTE *pbProof)
{
    BYTE abWant[WIRE_PROOF_BYTES];
    if (!Prove(WIRE_HOST_LABEL, nPort, pbNonce, pbHosts, abWant))
        return FALSE;
    return WireSameProof(abWant, pbProof);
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

// The time left until the deadline (GetTickCount64), at least 0.
static int LeftMs(ULONGLONG tDeadline)
{
    ULONGLONG t = GetTickCount64();
    return t < tDeadline ? (int)(tDeadline - t) : 0;
}

static BOOL ReceiveAll(SOCKET s, BYTE *pb, int cb, ULONGLONG tDeadline)
{
    for (int cbGot = 0; cbGot < cb;)
    {
        int nLeft = LeftMs(tDeadline);
        if (nLeft == 0 || !Ready(s, FALSE, nLeft))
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
    // The device's proof and its own challenge, in one write.
    BYTE abGreeting[WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES];
    BYTE abAnswer[WIRE_PROOF_BYTES + WIRE_NONCE_BYTES], abWelcome[1 + WIRE_PROOF_BYTES];
    BYTE *pbNonce = abAnswer + WIRE_PROOF_BYTES;
    ULONGLONG tDeadline = GetTickCount64() + CONNECT_WAIT_MS;
    BYTE *pbHosts = abGreeting + WIRE_MAGIC_BYTES;
    BOOL bMade = connect(s, (const sockaddr *)&addr, sizeof addr) == 0 ||
                 (WSAGetLastError() == WSAEWOULDBLOCK && Ready(s, TRUE, LeftMs(tDeadline)));
    int nError = 0, cbError = sizeof nError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&nError, &cbError);
    if (bMade && nError == 0 && ReceiveAll(s, abGreeting, sizeof abGreeting, tDeadline) &&
        memcmp(abGreeting, WIRE_MAGIC, WIRE_MAGIC_BYTES) == 0 &&
        BCryptGenRandom(NULL, pbNonce, WIRE_NONCE_BYTES, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 &&
        Prove(WIRE_DEVICE_LABEL, nPort, pbHosts, pbNonce, abAnswer) &&
        send(s, (const char *)abAnswer, sizeof abAnswer, 0) == (int)sizeof abAnswer &&
        ReceiveAll(s, abWelcome, sizeof abWelcome, tDeadline) && abWelcome[0] == WIRE_WELCOME)
    {
        if (HostProved(nPort, pbNonce, pbHosts, abWelcome + 1))
            return s;
        static BOOL bToldImpostor; // on the link's thread only; once, not at every retry
        if (!bToldImpostor)
            Log("impostor");
        bToldImpostor = TRUE;
    }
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
    {
        for (int i = 0; bFirstTry && i < nWords; i++)
        {
            if (nHeld < HELD_WORDS_MAX)
                adwHeld[nHeld] = pdwWords[i];
            if (nHeld++ == HELD_WORDS_MAX)
                Log("dropped"); // once: what does not fit is not held
        }
        return;
    }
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

// The first connection failed: what waited for it is not played later.
static void EndFirstTry(void)
{
    EnterCriticalSection(&csDevice);
    nHeld = 0; // "silent" says it
    bFirstTry = FALSE;
    LeaveCriticalSection(&csDevice);
}

// The link's own thread: connects, and connects again whenever the host
// has gone, for as long as the process runs.
static DWORD WINAPI RunConnection(LPVOID)
{
    WSADATA wsa;
    if (GetEnvironmentVariableA("TONEBIRD_SYNTH_LINK", NULL, 0) == 0 ||
        WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    {
        EndFirstTry();
        Log("silent");
        return 0;
    }
    BOOL bToldSilent = FALSE;
    for (;;)
    {
        int nPort = ReadLink();
        SOCKET s = nPort != 0 ? Connect(nPort) : INVALID_SOCKET;
        if (s == INVALID_SOCKET)
        {
            EndFirstTry();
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
        if (nHeld > 0)
        {
            SendWords(adwHeld, nHeld < HELD_WORDS_MAX ? nHeld : HELD_WORDS_MAX);
            Log("held");
        }
        nHeld = 0;
        bFirstTry = FALSE;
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
