// tbpulse: the latency benchmark's reference client on PulseAudio, a stream
// built as the synthesizer host builds its own: as long as asked, written a
// 2.5 ms block at a time from libpulse's main loop on a realtime thread. It
// plays a short 18 kHz burst every 400 ms of its own frames, and notes, for
// every write, when the server says that its first frame plays; a burst's
// time is from a line through what the writes around it say, between the
// same two underflows, so that a stream that ran dry moves no burst before
// it. A burst that has too few writes around it is "nan".
//
// Each line on its stdin plays a 100 ms tone at 220 Hz from the next write
// on, as fast as a client of the server can answer a message. HUM_HZ adds a
// steady quiet tone, so that a recording tells a gap in another stream from
// one that every stream had.
//
//   tbpulse MS OUT.bursts [HUM_HZ]
//
// Runs until SIGINT or SIGTERM; then writes OUT.bursts, one line for each
// burst: the ms on CLOCK_MONOTONIC_RAW at which it played. Prints "ready" once
// the stream plays.
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <math.h>

#include "told.h"

#define RATE         44100
#define BLOCK_FRAMES 110 // 2.5 ms, as the host asks
#define MAX_SECONDS  420 // the longest phase, 5 minutes, and its start
#define MAX_WRITES   (MAX_SECONDS * RATE / BLOCK_FRAMES)
#define BURST_FRAMES 88 // 2 ms
#define BURST_EVERY  (RATE * 2 / 5)
#define MAX_BURSTS   (MAX_SECONDS * RATE / BURST_EVERY)
#define TONE_FRAMES  (long)(TONE_S * RATE)
#define NEAR_FRAMES  RATE // the writes that place a burst: a second either side

struct Write
{
    long iFrame;     // its first frame
    double ms;       // when the server said that frame plays
    int nUnderflows; // before it: a stream that ran dry plays what follows later
};

struct Burst
{
    long iFrame;
    int nUnderflows;
};

static Write aWrites[MAX_WRITES];
static int nWrites;
static Burst aBursts[MAX_BURSTS];
static int nBursts;
static long iWritten;
static long iNextBurst = RATE / 5;
static long iTone = -1; // within the tone that plays, or -1
static int nToned;
static int nUnderflows;
static double dHumHz; // a steady tone beside the bursts, where asked
static bool bReady, bFailed;

static double RawMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static short Sample(long i)
{
    double d = 0;
    long iBurst = i - (iNextBurst - BURST_EVERY);
    if (iBurst >= 0 && iBurst < BURST_FRAMES && nBursts > 0)
        d += 0.37 * sin(2 * M_PI * 18000.0 * iBurst / RATE);
    if (dHumHz > 0)
        d += 0.05 * sin(2 * M_PI * dHumHz * i / RATE);
    if (iTone >= 0)
    {
        d += ToneSample(iTone, RATE, BURST_FRAMES);
        iTone = iTone + 1 < TONE_FRAMES ? iTone + 1 : -1;
    }
    return (short)(d * 32767);
}

static void OnWrite(pa_stream *pStream, size_t, void *)
{
    long nFrames = (long)(pa_stream_writable_size(pStream) / 2);
    nFrames -= nFrames % BLOCK_FRAMES;
    if (nFrames <= 0)
        return;
    pa_usec_t us = 0;
    int nNegative = 0;
    if (pa_stream_get_latency(pStream, &us, &nNegative) == 0 && !nNegative && nWrites < MAX_WRITES)
        aWrites[nWrites++] = {iWritten, RawMs() + us / 1000.0, nUnderflows};
    if (nAsked != nToned)
    {
        nToned = nAsked;
        iTone = 0;
    }
    static short asBlock[RATE];
    nFrames = std::min(nFrames, (long)RATE);
    for (long i = 0; i < nFrames; i++)
    {
        if (iWritten + i == iNextBurst && nBursts < MAX_BURSTS)
        {
            aBursts[nBursts++] = {iNextBurst, nUnderflows};
            iNextBurst += BURST_EVERY;
        }
        asBlock[i] = Sample(iWritten + i);
    }
    if (pa_stream_write(pStream, asBlock, (size_t)nFrames * 2, NULL, 0, PA_SEEK_RELATIVE) < 0)
        bFailed = true;
    iWritten += nFrames;
}

static void OnUnderflow(pa_stream *, void *)
{
    nUnderflows++;
}

static void OnStreamState(pa_stream *pStream, void *)
{
    pa_stream_state_t state = pa_stream_get_state(pStream);
    bReady = state == PA_STREAM_READY;
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        bFailed = true;
}

static void OnContextState(pa_context *pContext, void *pStream)
{
    pa_context_state_t state = pa_context_get_state(pContext);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        bFailed = true;
    if (state != PA_CONTEXT_READY)
        return;
    pa_buffer_attr *pAttr = (pa_buffer_attr *)pStream;
    pa_sample_spec format = {PA_SAMPLE_S16LE, RATE, 1};
    pa_stream *p = pa_stream_new(pContext, "tbpulse", &format, NULL);
    pa_stream_set_state_callback(p, OnStreamState, NULL);
    pa_stream_set_write_callback(p, OnWrite, NULL);
    pa_stream_set_underflow_callback(p, OnUnderflow, NULL);
    pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                            PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(p, NULL, pAttr, flags, NULL, NULL) < 0)
        bFailed = true;
}

// The burst's time, from a line through what the writes within NEAR_FRAMES
// of it said, of those between the same two underflows: each report is off
// by a fraction of a ms, and the line through a few hundred is not.
static double Placed(Burst burst)
{
    double n = 0, dX = 0, dY = 0, dXX = 0, dXY = 0;
    for (int i = 0; i < nWrites; i++)
    {
        double x = (double)(aWrites[i].iFrame - burst.iFrame), y = aWrites[i].ms - aWrites[0].ms;
        if (aWrites[i].nUnderflows != burst.nUnderflows || fabs(x) > NEAR_FRAMES)
            continue;
        n++;
        dX += x;
        dY += y;
        dXX += x * x;
        dXY += x * y;
    }
    if (n < 10)
        return NAN;
    double dSlope = (n * dXY - dX * dY) / (n * dXX - dX * dX);
    return aWrites[0].ms + (dY - dSlope * dX) / n; // at x = 0, the burst's own frame
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || atoi(argv[1]) <= 0)
    {
        fprintf(stderr, "usage: tbpulse MS OUT.bursts [HUM_HZ]\n");
        return 2;
    }
    dHumHz = argc == 4 ? atof(argv[3]) : 0;
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.tlength = (uint32_t)(atoi(argv[1]) * RATE / 1000 * 2);
    attr.prebuf = (uint32_t)-1;
    attr.minreq = BLOCK_FRAMES * 2;
    attr.fragsize = (uint32_t)-1;
    sched_param param = {};
    param.sched_priority = 20; // as the host's audio thread, where granted
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    pa_mainloop *pLoop = pa_mainloop_new();
    pa_context *pContext = pa_context_new(pa_mainloop_get_api(pLoop), "tbpulse");
    pa_context_set_state_callback(pContext, OnContextState, &attr);
    if (pa_context_connect(pContext, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0)
    {
        fprintf(stderr, "tbpulse: no PulseAudio server here\n");
        return 1;
    }
    StartTold();
    bool bSaidReady = false;
    while (!bStop && !bFailed)
    {
        if (pa_mainloop_iterate(pLoop, 1, NULL) < 0)
            break;
        if (bReady && !bSaidReady)
        {
            bSaidReady = true;
            printf("ready\n");
            fflush(stdout);
        }
    }
    bool bLost = bFailed || !bSaidReady;
    pa_context_set_state_callback(pContext, NULL, NULL);
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
    pa_mainloop_free(pLoop);
    if (bLost)
    {
        fprintf(stderr, "tbpulse: the server refused or lost the stream\n");
        return 1;
    }
    FILE *pf = fopen(argv[2], "w");
    if (pf == NULL)
        return 1;
    for (int i = 0; i < nBursts; i++)
        fprintf(pf, "%.3f\n", Placed(aBursts[i]));
    fprintf(stderr, "tbpulse: %d writes of a %s ms stream, %d underflows\n", nWrites, argv[1],
            nUnderflows);
    return fclose(pf) == 0 ? 0 : 1;
}
