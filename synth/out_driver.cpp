// JACK and ALSA, through FluidSynth's own audio drivers: the driver's thread
// asks for each block, and the block takes the messages on time.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "synth/host.h"

// The driver's state: JACK's or ALSA's, whichever the host was started with.
static struct
{
    const char *pszDriver; // as FluidSynth names it
    const char *pszSaid;   // what the line for the user calls it
    int nBufferMs;
    fluid_settings_t *pSettings;
    fluid_audio_driver_t *pDriver;
    std::atomic<bool> bLost; // JACK's driver said that its server has gone
} driver;

static int OnDriverBlock(void *, int nFrames, int, float *[], int nOut, float *ppfOut[])
{
    for (int i = 0; i < nOut; i++)
        memset(ppfOut[i], 0, sizeof(float) * (size_t)nFrames);
    static bool bTold;
    if (!bTold)
    {
        bTold = true; // the server's block, and the one that every message waits for
        SayDelay(driver.pszSaid, 3 * nFrames * 1000.0 / nRate);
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
        driver.bLost = true;
}

static bool AlsaSettings(const OutputSettings *pSettings)
{
    driver.pszDriver = "alsa";
    driver.pszSaid = "ALSA sound card";
    driver.nBufferMs = pSettings->nBufferMs;
    return true;
}

static bool JackSettings(const OutputSettings *pSettings)
{
    driver.pszDriver = "jack";
    driver.pszSaid = "JACK";
    driver.nBufferMs = pSettings->nBufferMs;
    return true;
}

// A block of LIVE_PERIOD_FRAMES; ALSA buffers two of them, or more where asked for.
static void DriverSynthSettings(fluid_settings_t *pSettings)
{
    driver.pSettings = pSettings;
    fluid_set_log_function(FLUID_ERR, OnFluidError, NULL);
    fluid_set_log_function(FLUID_PANIC, OnFluidError, NULL);
    int nPeriods = driver.nBufferMs > 0 ? driver.nBufferMs * RATE / 1000 / LIVE_PERIOD_FRAMES : 2;
    fluid_settings_setint(pSettings, "audio.period-size", LIVE_PERIOD_FRAMES);
    fluid_settings_setint(pSettings, "audio.periods", nPeriods < 2 ? 2 : nPeriods);
    fluid_settings_setstr(pSettings, "audio.driver", driver.pszDriver);
    // To the system's ports: the card, or PipeWire's default output as it was.
    fluid_settings_setint(pSettings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(pSettings, "audio.jack.id", "Tonebird");
}

// A sound card that the kernel lists.
static bool AlsaHere(void)
{
    return CardsListed("/proc/asound/cards");
}

static bool OpenDriver(const char **ppszWhy)
{
    driver.bLost = false;
    driver.pDriver = new_fluid_audio_driver2(driver.pSettings, OnDriverBlock, NULL);
    *ppszWhy = NULL;
    return driver.pDriver != NULL;
}

// Running, the driver holds the server to its short blocks.
static Ended PlayDriver(const char **)
{
    double msQuietSince = MonotonicMs();
    while (!bStop && !driver.bLost)
    {
        for (int i = 0; i < RETRY_MS / 250 && !bStop && !driver.bLost; i++)
            usleep(250000);
        if (Idle(&msQuietSince))
            return ENDED_IDLE;
    }
    return bStop ? ENDED_STOP : ENDED_LOST;
}

static void CloseDriver(void)
{
    if (driver.pDriver != NULL)
        delete_fluid_audio_driver(driver.pDriver);
    driver.pDriver = NULL;
}

static Output DriverOutput(void)
{
    Output output = {};
    output.nPeriod = LIVE_PERIOD_FRAMES;
    output.bAskRealtime = false;
    output.bLive = true;
    output.pfnSynthSettings = DriverSynthSettings;
    output.pfnOpen = OpenDriver;
    output.pfnRunUntilEnded = PlayDriver;
    output.pfnClose = CloseDriver;
    output.pfnPause = NULL;
    return output;
}

static Output AlsaOutput(void)
{
    Output output = DriverOutput();
    output.pszArg = "alsa";
    output.pszName = "the ALSA card";
    output.pszWhose = "the ALSA sound card's";
    output.nRate = RATE;
    output.pfnHere = AlsaHere;
    output.pfnSettings = AlsaSettings;
    return output;
}

// A JACK server, or PipeWire's JACK service where the launcher asks for it;
// only where named.
static Output JackOutput(void)
{
    Output output = DriverOutput();
    output.pszArg = "jack";
    output.pszName = "the JACK server";
    output.pszWhose = "JACK's";
    output.nRate = GRAPH_RATE;
    output.pfnHere = NULL;
    output.pfnSettings = JackSettings;
    return output;
}

extern const Output outputAlsa = AlsaOutput();
extern const Output outputJack = JackOutput();
