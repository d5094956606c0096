// tbtap: the latency benchmark's reference and recorder on PipeWire, as one
// JACK client in the graph. It plays a short 18 kHz burst into the sink every
// 400 ms, each at the start of a cycle whose time JACK gives, and records the
// sink's monitor in the same cycles, so that neither a recorder's lost
// samples nor a stream's late start moves a burst against the clock.
//
// It is also the reference client that the host is measured beside: each
// line on its stdin plays a 100 ms tone at 220 Hz from the next cycle on, as
// fast as a client of the graph can answer a message.
//
//   tbtap SINK OUT.wav
//
// Runs until SIGINT or SIGTERM; then writes OUT.wav (16-bit mono at the
// graph's rate) and OUT.wav.bursts, one line for each burst: the ms on
// CLOCK_MONOTONIC at which it played. Prints "ready" once linked.
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <math.h>

#include "told.h"

#define MAX_SECONDS   420 // the longest phase, 5 minutes, and its start
#define MAX_RATE      48000
#define BURST_FRAMES  96 // 2 ms at 48000
#define BURST_EVERY_S 0.4
#define MAX_BURSTS    (int)(MAX_SECONDS / BURST_EVERY_S)

static jack_client_t *pClient;
static jack_port_t *pIn, *pOut;
static float afRecorded[MAX_SECONDS * MAX_RATE];
static std::atomic<long> nRecorded;
static double amsBurst[MAX_BURSTS];
static std::atomic<int> nBursts;
static jack_nframes_t nNextBurst, nFirstFrame;
static bool bStarted;
static std::atomic<long> nMissed;
static int nToned;            // tones begun
static long nToneFrame = -1;  // within the tone that plays, or -1
static long nBurstFrame = -1; // within the burst that plays

static int OnProcess(jack_nframes_t nFrames, void *)
{
    const float *pfIn = (const float *)jack_port_get_buffer(pIn, nFrames);
    float *pfOut = (float *)jack_port_get_buffer(pOut, nFrames);
    jack_nframes_t nFrame = jack_last_frame_time(pClient);
    // Each cycle at its own frame: a cycle that this client missed stays
    // silent in the recording, and moves nothing after it.
    if (!bStarted)
    {
        nFirstFrame = nFrame;
        bStarted = true;
        sched_param param = {};
        param.sched_priority = 20; // where JACK's own set-up did not make it realtime
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    long iAt = (long)(nFrame - nFirstFrame), nMax = (long)(sizeof afRecorded / sizeof *afRecorded);
    if (iAt > nRecorded)
        nMissed += iAt - nRecorded;
    for (jack_nframes_t i = 0; i < nFrames && iAt + (long)i < nMax; i++)
        afRecorded[iAt + i] = pfIn[i];
    if (iAt + (long)nFrames > nRecorded)
        nRecorded = iAt + (long)nFrames < nMax ? iAt + (long)nFrames : nMax;
    memset(pfOut, 0, sizeof(float) * nFrames);
    jack_nframes_t nRate = jack_get_sample_rate(pClient);
    if (nNextBurst == 0)
        nNextBurst = nFrame + nRate / 5;
    // A burst longer than a short cycle goes on in the next ones.
    for (jack_nframes_t i = 0; i < nFrames && nBurstFrame >= 0 && nBurstFrame < BURST_FRAMES;
         i++, nBurstFrame++)
        pfOut[i] = 0.37f * (float)sin(2 * M_PI * 18000.0 * nBurstFrame / nRate);
    if ((int32_t)(nFrame - nNextBurst) >= 0 && nBursts < MAX_BURSTS)
    {
        for (nBurstFrame = 0; nBurstFrame < (long)nFrames && nBurstFrame < BURST_FRAMES;
             nBurstFrame++)
            pfOut[nBurstFrame] = 0.37f * (float)sin(2 * M_PI * 18000.0 * nBurstFrame / nRate);
        jack_latency_range_t range;
        jack_port_get_latency_range(pOut, JackPlaybackLatency, &range);
        amsBurst[nBursts] =
            jack_frames_to_time(pClient, nFrame) / 1000.0 + range.min * 1000.0 / nRate;
        nBursts++;
        nNextBurst += (jack_nframes_t)(nRate * BURST_EVERY_S);
    }
    if (nAsked != nToned)
    {
        nToned = nAsked;
        nToneFrame = 0;
    }
    for (jack_nframes_t i = 0; i < nFrames && nToneFrame >= 0; i++)
    {
        pfOut[i] += (float)ToneSample(nToneFrame, (int)nRate, BURST_FRAMES);
        nToneFrame = nToneFrame + 1 < (long)(TONE_S * nRate) ? nToneFrame + 1 : -1;
    }
    return 0;
}

// Links each port of SINK that matches the pattern with ours.
static void Link(const char *pszSink, unsigned long ulFlags, bool bFromSink)
{
    const char **ppsz = jack_get_ports(pClient, pszSink, JACK_DEFAULT_AUDIO_TYPE, ulFlags);
    for (int i = 0; ppsz != NULL && ppsz[i] != NULL; i++)
    {
        if (bFromSink && strstr(ppsz[i], "monitor") == NULL)
            continue;
        if (bFromSink)
            jack_connect(pClient, ppsz[i], jack_port_name(pIn));
        else
            jack_connect(pClient, jack_port_name(pOut), ppsz[i]);
    }
    jack_free(ppsz);
}

static bool WriteWav(const char *pszPath, jack_nframes_t nRate)
{
    FILE *pf = fopen(pszPath, "wb");
    if (pf == NULL)
        return false;
    long n = nRecorded;
    uint32_t cbData = (uint32_t)(n * 2), cbRiff = cbData + 36, cbFormat = 16, nSampleRate = nRate,
             cbSecond = nRate * 2;
    uint16_t wPcm = 1, nChannels = 1, cbFrame = 2, nBits = 16;
    fwrite("RIFF", 1, 4, pf);
    fwrite(&cbRiff, 4, 1, pf);
    fwrite("WAVEfmt ", 1, 8, pf);
    fwrite(&cbFormat, 4, 1, pf);
    fwrite(&wPcm, 2, 1, pf);
    fwrite(&nChannels, 2, 1, pf);
    fwrite(&nSampleRate, 4, 1, pf);
    fwrite(&cbSecond, 4, 1, pf);
    fwrite(&cbFrame, 2, 1, pf);
    fwrite(&nBits, 2, 1, pf);
    fwrite("data", 1, 4, pf);
    fwrite(&cbData, 4, 1, pf);
    for (long i = 0; i < n; i++)
    {
        float f = afRecorded[i] * 32767.0f;
        int16_t s = (int16_t)(f > 32767 ? 32767 : f < -32768 ? -32768 : f);
        fwrite(&s, 2, 1, pf);
    }
    return fclose(pf) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: tbtap SINK OUT.wav\n");
        return 2;
    }
    jack_status_t status;
    pClient = jack_client_open("tonebird-bench", JackNoStartServer, &status);
    if (pClient == NULL || jack_get_sample_rate(pClient) > MAX_RATE)
    {
        fprintf(stderr, "tbtap: no JACK server here, or one faster than %d Hz\n", MAX_RATE);
        return 1;
    }
    pIn = jack_port_register(pClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    pOut = jack_port_register(pClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(pClient, OnProcess, NULL);
    if (jack_activate(pClient) != 0)
        return 1;
    Link(argv[1], JackPortIsOutput, true);
    Link(argv[1], JackPortIsInput, false);
    StartTold();
    printf("ready\n");
    fflush(stdout);
    while (!bStop)
        usleep(50000);
    jack_deactivate(pClient);
    jack_nframes_t nRate = jack_get_sample_rate(pClient);
    jack_client_close(pClient);
    char szBursts[4096];
    snprintf(szBursts, sizeof szBursts, "%s.bursts", argv[2]);
    FILE *pf = fopen(szBursts, "w");
    if (pf == NULL || !WriteWav(argv[2], nRate))
        return 1;
    for (int i = 0; i < nBursts; i++)
        fprintf(pf, "%.3f\n", amsBurst[i]);
    fprintf(stderr, "tbtap: %ld frames recorded, %ld of them in cycles missed\n", (long)nRecorded,
            (long)nMissed);
    return fclose(pf) == 0 ? 0 : 1;
}
