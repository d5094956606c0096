// tonebird-synth: the synthesizer that the piano's MIDI device plays on Linux.
//
// One FluidSynth with the General MIDI sound font, its sound going to one of
// the outputs of synth/outputs.cpp: the desktop's sound server (a stream of
// PipeWire's own, or PulseAudio's), a JACK server, an ALSA card, or a WAV
// file in real time. It listens on loopback only (port 0: one that the
// system chooses, said in the log), refuses other users' connections at
// once, and plays for a connection only once it has proved that it holds the
// launcher's secret, proving in turn that it holds it too (wire/wire.h).
// Each connection's notes end with it.
//
//   tonebird-synth --port N|0 --output auto|pipewire|jack|pulseaudio|alsa|file
//                  [--buffer-ms MS] [--wav PATH] [--append] [--idle-ms MS] [--calm-ms MS]
//                  [--floor-ms MS] SOUNDFONT
//   tonebird-synth --list-outputs
//
// --output auto takes the first output of the table whose server is here
// (the recording, where there is none and --wav names one), and says which
// in the log ("output: NAME"). --list-outputs prints the table, one output a
// line in order of preference: its name for --output, "here", "absent" or
// "named" (played only where named), and what the launcher calls it.
//
// --idle-ms, --calm-ms and --floor-ms replace the host's own waits (a
// minute's rest before a live output lets go, a grown length's calm minute
// and its steps back, in synth/timing.h), for tests that cannot wait minutes.
//
// The secret comes in TONEBIRD_SYNTH_KEY (64 hex digits). Every line of the
// log on stderr begins with the time in ms on the clock of the device's log
// (CLOCK_MONOTONIC_RAW); the lines for the user begin with "Sound:".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "synth/host.h"
#include "synth/timing.h"

std::atomic<bool> bStop, bFailed;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may store it");

static const Output *pOutput;

static void OnSignal(int)
{
    bStop = true; // lock-free, so safe in a handler
}

// The waits that the command line may replace, each from 1 ms to an hour.
struct Wait
{
    const char *pszArg;
    int *pnMs;
};
static const Wait aWaits[] = {
    {"--idle-ms", &nIdleStreamMs},
    {"--calm-ms", &nCalmMs},
    {"--floor-ms", &nFloorMs},
};

static const Wait *FindWait(const char *pszArg)
{
    for (const Wait &wait : aWaits)
        if (strcmp(pszArg, wait.pszArg) == 0)
            return &wait;
    return NULL;
}

static bool ReadWait(const Wait *pWait, const char *pszValue)
{
    char *pszEnd;
    long nMs = strtol(pszValue, &pszEnd, 10);
    if (*pszValue == '\0' || *pszEnd != '\0' || nMs < 1 || nMs > 3600000)
        return false;
    *pWait->pnMs = (int)nMs;
    return true;
}

// What a flood of input makes FluidSynth say (a full event buffer, a
// thousand times over) keeps within the log's limit.
static void OnFluidLog(int, const char *pszMessage, void *)
{
    if (MaySay())
        Say("fluidsynth: %s", pszMessage);
}

static void Usage(void)
{
    fprintf(stderr, "usage: tonebird-synth --port N --output auto");
    for (int i = 0; apOutputs[i] != NULL; i++)
        fprintf(stderr, "|%s", apOutputs[i]->pszArg);
    fprintf(stderr, " [--buffer-ms MS] [--wav PATH] [--append] [--idle-ms MS] [--calm-ms MS] "
                    "[--floor-ms MS] SOUNDFONT\n"
                    "       tonebird-synth --list-outputs\n");
    exit(2);
}

static void ListOutputs(void)
{
    for (int i = 0; apOutputs[i] != NULL; i++)
    {
        const Output *p = apOutputs[i];
        const char *pszHere = p->pfnHere == NULL ? "named" : p->pfnHere() ? "here" : "absent";
        printf("%s %s %s\n", p->pszArg, pszHere, p->pszWhose);
    }
}

static void *RunOutput(void *)
{
    if (pOutput->bAskRealtime)
        AskRealtime(); // the libraries' own threads ask for themselves
    Supervise(pOutput);
    return NULL;
}

int main(int argc, char **argv)
{
    int nPort = 0;
    const char *pszFont = NULL, *pszOutput = "pulseaudio";
    OutputSettings settings = {};
    if (argc == 2 && strcmp(argv[1], "--list-outputs") == 0)
    {
        ListOutputs();
        return 0;
    }
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            nPort = atoi(argv[++i]);
        else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc)
            pszOutput = argv[++i];
        else if (strcmp(argv[i], "--wav") == 0 && i + 1 < argc)
            settings.pszWav = argv[++i];
        else if (strcmp(argv[i], "--append") == 0)
            settings.bAppend = true;
        else if (strcmp(argv[i], "--buffer-ms") == 0 && i + 1 < argc)
            settings.nBufferMs = atoi(argv[++i]);
        else if (FindWait(argv[i]) != NULL && i + 1 < argc)
        {
            const Wait *pWait = FindWait(argv[i]);
            if (!ReadWait(pWait, argv[++i]))
                Usage();
        }
        else if (argv[i][0] != '-' && pszFont == NULL)
            pszFont = argv[i];
        else
            Usage();
    }
    if (nPort < 0 || nPort > 65535 || pszFont == NULL || settings.nBufferMs < 0 ||
        settings.nBufferMs > 1000)
        Usage();
    if (strcmp(pszOutput, "auto") == 0)
    {
        pOutput = ChooseOutput();
        if (pOutput == NULL && settings.pszWav != NULL)
            pOutput = FindOutput("file");
        if (pOutput == NULL)
        {
            Say("Sound: no sound output here (no PipeWire, PulseAudio or sound card)");
            return 1;
        }
        Say("output: %s", pOutput->pszArg);
    }
    else
        pOutput = FindOutput(pszOutput);
    if (pOutput == NULL || (pOutput->pfnSettings != NULL && !pOutput->pfnSettings(&settings)))
        Usage();
    if (!ReadKey())
    {
        Say("no key in TONEBIRD_SYNTH_KEY: a synthesizer that anyone could play is not started");
        return 2;
    }

    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    fluid_set_log_function(FLUID_DBG, NULL, NULL); // its chatter, not its errors
    fluid_set_log_function(FLUID_INFO, NULL, NULL);
    const int anLevels[] = {FLUID_PANIC, FLUID_ERR, FLUID_WARN};
    for (int nLevel : anLevels)
        fluid_set_log_function(nLevel, OnFluidLog, NULL);
    fluid_settings_t *pSettings = new_fluid_settings();
    nRate = pOutput->nRate;
    nPeriod = pOutput->nPeriod;
    fluid_settings_setnum(pSettings, "synth.sample-rate", nRate);
    fluid_settings_setnum(pSettings, "synth.gain", 0.6);
    if (pOutput->pfnSynthSettings != NULL)
        pOutput->pfnSynthSettings(pSettings);
    fluid_synth_t *pMade = new_fluid_synth(pSettings);
    if (pMade == NULL || fluid_synth_sfload(pMade, pszFont, 1) == FLUID_FAILED)
    {
        Say("cannot load the sound font %s", pszFont);
        return 1;
    }
    pSynth = pMade;
    if (getuid() == 0)
        Say("running as root: the piano's host needs no more than its user's rights, and plays "
            "for root's connections alone");
    InitQueue();
    int fdListen = Listen(nPort);
    pthread_t thOutput;
    pthread_create(&thOutput, NULL, RunOutput, NULL);
    sockaddr_in addr = {};
    socklen_t cbAddr = sizeof addr;
    getsockname(fdListen, (sockaddr *)&addr, &cbAddr); // where port 0 let the system choose
    Say("listening on 127.0.0.1:%d", ntohs(addr.sin_port));

    ServeClients(fdListen);

    EndClients();
    pthread_join(thOutput, NULL);
    delete_fluid_synth(pSynth);
    delete_fluid_settings(pSettings);
    return bFailed ? 1 : 0;
}
