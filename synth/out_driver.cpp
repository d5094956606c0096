// JACK and ALSA, through FluidSynth's own audio drivers: the driver's thread
// asks for each block, and the block takes the messages on time.
#include <string.h>
#include <unistd.h>

#include "synth/host.h"

static fluid_settings_t *pSettings;
static fluid_audio_driver_t *pDriver;
static const char *pszSaid;           // what the line for the user calls it
static std::atomic<bool> bDriverLost; // JACK's driver said that its server has gone

static int OnDriverBlock(void *, int nFrames, int, float *[], int nOut, float *ppfOut[])
{
    for (int i = 0; i < nOut; i++)
        memset(ppfOut[i], 0, sizeof(float) * (size_t)nFrames);
    static bool bTold;
    if (!bTold)
    {
        bTold = true; // the server's block, and the one that every message waits for
        SayDelay(pszSaid, 3 * nFrames * 1000.0 / nRate);
    }
    Target target = {NULL, NULL, nOut, ppfOut};
    RenderBlock(&target, nFrames);
    return FLUID_OK;
}

// FluidSynth's JACK driver says that its server has gone only in its log.
// Its ALSA driver has no such line: a card that goes is not noticed.
static void OnFluidError(int nLevel, const char *pszMessage, void *)
{
    if (MaySay()) // a driver that fails at every block says so within the limit
        Say("fluidsynth: %s: %s", nLevel == FLUID_PANIC ? "panic" : "error", pszMessage);
    if (strstr(pszMessage, "JACK") != NULL || strstr(pszMessage, "Jack") != NULL)
        bDriverLost = true;
}

// A block of LIVE_PERIOD_FRAMES; ALSA buffers two of them, or more where asked for.
static void DriverSettings(fluid_settings_t *pTheSettings, const char *pszDriver)
{
    pSettings = pTheSettings;
    fluid_set_log_function(FLUID_ERR, OnFluidError, NULL);
    fluid_set_log_function(FLUID_PANIC, OnFluidError, NULL);
    int nPeriods = nBufferMs > 0 ? nBufferMs * RATE / 1000 / LIVE_PERIOD_FRAMES : 2;
    fluid_settings_setint(pSettings, "audio.period-size", LIVE_PERIOD_FRAMES);
    fluid_settings_setint(pSettings, "audio.periods", nPeriods < 2 ? 2 : nPeriods);
    fluid_settings_setstr(pSettings, "audio.driver", pszDriver);
    // To the system's ports: the card, or PipeWire's default output as it was.
    fluid_settings_setint(pSettings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(pSettings, "audio.jack.id", "Tonebird");
}

static void AlsaSettings(fluid_settings_t *pTheSettings)
{
    pszSaid = "ALSA sound card";
    DriverSettings(pTheSettings, "alsa");
}

static void JackSettings(fluid_settings_t *pTheSettings)
{
    pszSaid = "JACK";
    DriverSettings(pTheSettings, "jack");
}

static bool OpenDriver(const char **ppszWhy)
{
    bDriverLost = false;
    pDriver = new_fluid_audio_driver2(pSettings, OnDriverBlock, NULL);
    *ppszWhy = NULL;
    return pDriver != NULL;
}

// Running, the driver holds the server to its short blocks.
static Ended PlayDriver(const char **)
{
    double msQuietSince = MonotonicMs();
    while (!bStop && !bDriverLost)
    {
        for (int i = 0; i < RETRY_MS / 250 && !bStop && !bDriverLost; i++)
            usleep(250000);
        if (Idle(&msQuietSince))
            return ENDED_IDLE;
    }
    return bStop ? ENDED_STOP : ENDED_LOST;
}

static void CloseDriver(void)
{
    if (pDriver != NULL)
        delete_fluid_audio_driver(pDriver);
    pDriver = NULL;
}

extern const Output outputAlsa = {
    "alsa", "the ALSA card", RATE,       LIVE_PERIOD_FRAMES, false, AlsaSettings,
    NULL,   OpenDriver,      PlayDriver, CloseDriver,        NULL,
};

// A JACK server, or PipeWire's JACK service where the launcher asks for it.
extern const Output outputJack = {
    "jack", "the JACK server", GRAPH_RATE, LIVE_PERIOD_FRAMES, false, JackSettings,
    NULL,   OpenDriver,        PlayDriver, CloseDriver,        NULL,
};
