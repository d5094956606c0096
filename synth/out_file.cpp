// A recording: a WAV file written in real time, one period for each period
// of the clock, so that a second of the recording is a second of the clock
// and a reader sees it as it grows.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "synth/host.h"

#define IDLE_RECORDING_MS 3000 // silent this long (reverberation over), a recording rests

static void WriteWavHeader(FILE *pf, uint32_t cbData)
{
    uint8_t ab[44];
    uint32_t cbRiff = cbData + 36;
    memcpy(ab, "RIFF", 4);
    memcpy(ab + 4, &cbRiff, 4);
    memcpy(ab + 8, "WAVEfmt ", 8);
    uint32_t cbFormat = 16, nSampleRate = (uint32_t)nRate, cbSecond = (uint32_t)nRate * 4;
    uint16_t wPcm = 1, nChannels = 2, cbFrame = 4, nBits = 16;
    memcpy(ab + 16, &cbFormat, 4);
    memcpy(ab + 20, &wPcm, 2);
    memcpy(ab + 22, &nChannels, 2);
    memcpy(ab + 24, &nSampleRate, 4);
    memcpy(ab + 28, &cbSecond, 4);
    memcpy(ab + 32, &cbFrame, 2);
    memcpy(ab + 34, &nBits, 2);
    memcpy(ab + 36, "data", 4);
    memcpy(ab + 40, &cbData, 4);
    fseek(pf, 0, SEEK_SET);
    fwrite(ab, 1, sizeof ab, pf);
}

// While nothing sounds it rests, and writes the silence it missed on waking.
static void RecordToFile(void)
{
    FILE *pf = bAppend ? fopen(pszWav, "r+b") : NULL;
    if (pf != NULL)
        fseek(pf, 0, SEEK_END);
    else if ((pf = fopen(pszWav, "w+b")) != NULL)
        WriteWavHeader(pf, 0);
    if (pf == NULL)
    {
        Say("Sound: cannot write the recording %s: %s", pszWav, strerror(errno));
        return;
    }
    Say("recording %s", pszWav);
    short asFrames[PERIOD_FRAMES * 2];
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    double msQuietSince = MonotonicMs();
    while (!bStop)
    {
        if (!Quiet())
            msQuietSince = MonotonicMs();
        else if (MonotonicMs() - msQuietSince > IDLE_RECORDING_MS)
        {
            WaitForMessage(1000);
            // The silence of the rest, up to now: the recording keeps to the clock.
            timespec tsNow;
            clock_gettime(CLOCK_MONOTONIC, &tsNow);
            memset(asFrames, 0, sizeof asFrames);
            while (ts.tv_sec < tsNow.tv_sec ||
                   (ts.tv_sec == tsNow.tv_sec && ts.tv_nsec < tsNow.tv_nsec))
            {
                fwrite(asFrames, sizeof(short) * 2 * (size_t)nPeriod, 1, pf);
                AddNs(&ts, PeriodNs());
            }
            fflush(pf);
            continue;
        }
        Render(asFrames);
        fwrite(asFrames, sizeof(short) * 2 * (size_t)nPeriod, 1, pf);
        fflush(pf);
        SleepUntil(&ts, PeriodNs());
    }
    long cb = ftell(pf);
    WriteWavHeader(pf, cb > 44 ? (uint32_t)(cb - 44) : 0);
    fclose(pf);
}

extern const Output outputFile = {
    "file", "the recording", RATE, PERIOD_FRAMES, true, NULL, RecordToFile, NULL, NULL, NULL, NULL,
};
