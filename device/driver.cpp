// A MIDI output device for Wine that plays through Tonebird's synthesizer host.
//
// Wine loads the MIDI mapper as the driver midimap.dll; the project's prefixes
// put this one in its place. It passes every short message to the host
// (synth/) on a local TCP port (link.cpp), and writes what it received, with
// the time, to a log that the tests read. A thread of its own connects, proves
// itself with the launcher's secret, and connects again whenever the host has
// gone, sending each channel's last program and controllers first. The
// program's thread never waits on any of it: while there is no host, the
// device opens all the same and plays nothing.
//
// Set by the environment:
//   TONEBIRD_SYNTH_LINK  the Windows path of the launcher's link file: the host's
//                        port on 127.0.0.1 and the secret, 64 hex digits, that each
//                        side proves it holds (no synthesizer without it)
//   TONEBIRD_DEVICE_LOG  the log's Windows path (no log without it)
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "device/device.h"

// winmm exports it; not every SDK declares it.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice,
                                      DWORD dwMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2);

#define MAX_CLIENTS 8

struct Client
{
    BOOL bOpen;
    DWORD dwFlags; // how the client wants to be called back
    MIDIOPENDESC desc;
};

static Client clients[MAX_CLIENTS];
static int nOpen;
CRITICAL_SECTION csDevice;
ChannelMemory memory;

static const WCHAR szDeviceName[] = L"Tonebird Synth";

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

    if (!LogOpen())
        OpenLog();
    nOpen++;
    Log("open");
    StartLink();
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
    SendWord(Remember(&memory, dwMessage));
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
        ForgetChannels(&memory);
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
