// What the benchmark's two reference clients share: the tones asked for on
// stdin, a stop on SIGINT or SIGTERM, and the tone itself.
#ifndef TONEBIRD_BENCH_TOLD_H
#define TONEBIRD_BENCH_TOLD_H

#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <math.h>

#define TONE_HZ 220.0
#define TONE_S  0.1

static std::atomic<int> nAsked; // a line on stdin each
static volatile sig_atomic_t bStop;

static void *ReadAsked(void *)
{
    char szLine[64];
    while (fgets(szLine, sizeof szLine, stdin) != NULL)
        nAsked++;
    return NULL;
}

static void OnSignal(int)
{
    bStop = 1;
}

// Reads the asks on a thread of its own, and stops on a signal.
static void StartTold(void)
{
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    pthread_t th;
    pthread_create(&th, NULL, ReadAsked, NULL);
}

// The tone's sample at iFrame of its TONE_S, faded in and out over nFade
// frames: an abrupt edge would click in the bursts' band.
static double ToneSample(long iFrame, int nRate, long nFade)
{
    long nEdge = std::min(iFrame, (long)(TONE_S * nRate) - 1 - iFrame);
    double dRamp = nEdge < nFade ? 0.5 - 0.5 * cos(M_PI * nEdge / nFade) : 1.0;
    return 0.3 * dRamp * sin(2 * M_PI * TONE_HZ * iFrame / nRate);
}

#endif
