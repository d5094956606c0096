// PulseAudio, and PipeWire's PulseAudio service.
//
// Through libpulse's own main loop, run on this (realtime) audio thread: the
// server asks for blocks and they are rendered and written there and then,
// with no thread of ordinary priority between the synthesizer and the server.
// The stream begins short; when the server finds it empty again soon after,
// it is made longer in place, and the user is told; after a calm spell it is
// made shorter again, a step at a time. A stall of the server itself, longer
// than any stream that keeps the keys playable, is not grown for.
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "synth/host.h"
#include "synth/timing.h"

#define PULSE_PERIOD_FRAMES 110 // 2.5 ms: the server is asked for a block at a time
#define PULSE_START_MS      10  // the stream's length to begin with, the sink's included
#define PULSE_CEILING_MS    33  // grown by half for repeated underflows, to this
#define PULSE_MAX_MS        80  // and to this where the piano cannot render in time
#define PULSE_WAIT_MS       2000
#define PULSE_LATE_EVERY_MS 100 // how often the thread's own lateness is sampled

struct Pulse
{
    pa_mainloop *pLoop;
    pa_context *pContext;
    pa_stream *pStream;
    Size ms;         // the stream's length asked for
    bool bRanDry;    // the server found it empty
    bool bFailed;    // the server went, or refused
    bool bToldDelay; // the user has heard the delay
    bool bToldStall; // the user has heard that the server itself stalls
    bool bToldCeiling;
    int nWrites;
    // This thread's own lateness, in the last two samples' spans: what the
    // scheduler kept it waiting, and its longest answer to the server; and
    // the server's, the longest it went without asking while this thread
    // was ready to answer.
    int fdSchedstat = -1;
    double msSampled, msWaited[2], msLongest[2], msSilent[2];
    double msAsked, msWaitedAsked; // the server's last ask, and WaitedMs() then
    bool bSlow[2];                 // a block's rendering took half of its time or more
};

static Pulse pulse;

static pa_buffer_attr PulseAttr(void)
{
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.tlength = (uint32_t)(pulse.ms.n * nRate / 1000 * 4);
    attr.prebuf = (uint32_t)-1;
    attr.minreq = (uint32_t)nPeriod * 4; // asked for a block at a time
    attr.fragsize = (uint32_t)-1;
    return attr;
}

// The stream's own delay (its buffer and the sink's), plus the block that
// every message waits for.
static double PulseDelayMs(void)
{
    pa_usec_t us = 0;
    int nNegative = 0;
    if (pa_stream_get_latency(pulse.pStream, &us, &nNegative) < 0 || nNegative)
        us = 0;
    return us / 1000.0 + nPeriod * 1000.0 / nRate;
}

static double WaitedMs(void)
{
    return ThreadWaitedMs(pulse.fdSchedstat);
}

// The server wants more: every whole block it has room for, the messages of
// each block's own time in it.
static void OnPulseWrite(pa_stream *pStream, size_t, void *)
{
    double msCalled = MonotonicMs(), msRan = ThreadCpuMs(), msWaited = WaitedMs();
    // A gap between asks that the scheduler kept this thread waiting through
    // is its own lateness, whichever span its end falls in: not the server's.
    double msGap = msCalled - pulse.msAsked;
    bool bWaited =
        msWaited < 0 || pulse.msWaitedAsked < 0 || msWaited - pulse.msWaitedAsked >= msGap / 2;
    if (!bWaited && msGap > pulse.msSilent[1])
        pulse.msSilent[1] = msGap;
    pulse.msAsked = msCalled;
    pulse.msWaitedAsked = msWaited;
    size_t cbBlock = (size_t)nPeriod * 4;
    int nBlocks = (int)(pa_stream_writable_size(pStream) / cbBlock);
    double msNow = MonotonicMs(), msBlock = nPeriod * 1000.0 / nRate;
    short asFrames[PERIOD_FRAMES * 2];
    Target target = {asFrames, NULL, 2, NULL};
    for (int i = 0; i < nBlocks; i++)
    {
        RenderBlockTo(&target, nPeriod, msNow - (nBlocks - 1 - i) * msBlock);
        if (pa_stream_write(pStream, asFrames, cbBlock, NULL, 0, PA_SEEK_RELATIVE) < 0)
        {
            pulse.bFailed = true;
            return;
        }
    }
    double msTook = MonotonicMs() - msCalled;
    if (msTook > pulse.msLongest[1])
        pulse.msLongest[1] = msTook;
    if (nBlocks > 0 && (ThreadCpuMs() - msRan) * 2 >= nBlocks * msBlock)
        pulse.bSlow[1] = true;
    if (nBlocks > 0 && ++pulse.nWrites == 100 && !pulse.bToldDelay)
    {
        pulse.bToldDelay = true;
        SayDelay("the sound server (PulseAudio or PipeWire)", PulseDelayMs());
    }
}

// Only a gap in a sound is heard: the server's finding the stream empty while
// nothing sounds (as when another stream joins the sink) costs nothing.
static void OnPulseUnderflow(pa_stream *, void *)
{
    if (Sounding())
        pulse.bRanDry = true;
}

static void OnPulseState(pa_context *pContext, void *)
{
    pa_context_state_t state = pa_context_get_state(pContext);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        pulse.bFailed = true;
}

static void OnStreamState(pa_stream *pStream, void *)
{
    pa_stream_state_t state = pa_stream_get_state(pStream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        pulse.bFailed = true;
}

// One turn of the main loop: waits at most ms for the server.
static void PulseTurn(int ms)
{
    if (pa_mainloop_prepare(pulse.pLoop, ms * 1000) < 0 || pa_mainloop_poll(pulse.pLoop) < 0 ||
        pa_mainloop_dispatch(pulse.pLoop) < 0)
        pulse.bFailed = true;
}

static void ClosePulse(void)
{
    if (pulse.pStream != NULL)
    {
        pa_stream_set_write_callback(pulse.pStream, NULL, NULL);
        pa_stream_set_state_callback(pulse.pStream, NULL, NULL);
        pa_stream_disconnect(pulse.pStream);
        pa_stream_unref(pulse.pStream);
        pulse.pStream = NULL;
    }
    if (pulse.pContext != NULL)
    {
        pa_context_set_state_callback(pulse.pContext, NULL, NULL);
        pa_context_disconnect(pulse.pContext);
        pa_context_unref(pulse.pContext);
        pulse.pContext = NULL;
    }
    if (pulse.pLoop != NULL)
    {
        pa_mainloop_free(pulse.pLoop);
        pulse.pLoop = NULL;
    }
}

static bool ContextReady(void)
{
    return pa_context_get_state(pulse.pContext) == PA_CONTEXT_READY;
}

static bool StreamReady(void)
{
    return pa_stream_get_state(pulse.pStream) == PA_STREAM_READY;
}

// Turns the main loop until pfnReady(), or the server failed, or it took too long.
static bool WaitForPulse(bool (*pfnReady)(void))
{
    double msGiveUp = MonotonicMs() + PULSE_WAIT_MS;
    while (!pulse.bFailed && !pfnReady())
    {
        if (MonotonicMs() > msGiveUp)
            return false;
        PulseTurn(100);
    }
    return !pulse.bFailed;
}

// Connects to the server; false, with the reason, where it does not answer.
static bool ConnectPulse(const char **ppszWhy)
{
    pulse.bFailed = pulse.bRanDry = pulse.bToldStall = pulse.bToldCeiling = false;
    pulse.nWrites = 0;
    pulse.pLoop = pa_mainloop_new();
    pulse.pContext = pa_context_new(pa_mainloop_get_api(pulse.pLoop), "Tonebird");
    pa_context_set_state_callback(pulse.pContext, OnPulseState, NULL);
    *ppszWhy = "no connection";
    if (pa_context_connect(pulse.pContext, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0)
    {
        *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
        return false;
    }
    bool bReady = WaitForPulse(ContextReady);
    *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
    return bReady;
}

// Starts the stream; false where the server refuses it.
static bool StartPulseStream(const char **ppszWhy)
{
    pa_sample_spec format = {PA_SAMPLE_S16LE, (uint32_t)nRate, 2};
    pulse.pStream = pa_stream_new(pulse.pContext, "Tonebird", &format, NULL);
    pa_stream_set_state_callback(pulse.pStream, OnStreamState, NULL);
    pa_stream_set_write_callback(pulse.pStream, OnPulseWrite, NULL);
    pa_stream_set_underflow_callback(pulse.pStream, OnPulseUnderflow, NULL);
    pa_buffer_attr attr = PulseAttr();
    // No device named: the stream goes to the desktop's chosen output, and
    // the server moves it when the user chooses another.
    pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                            PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(pulse.pStream, NULL, &attr, flags, NULL, NULL) < 0)
    {
        *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
        return false;
    }
    bool bReady = WaitForPulse(StreamReady);
    *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
    if (!bReady)
        return false;
    const pa_buffer_attr *pGot = pa_stream_get_buffer_attr(pulse.pStream);
    Say("stream: %d ms asked for; %.1f ms long, asks for %.1f ms at a time, starts at %.1f ms",
        pulse.ms.n, pGot->tlength / 4 * 1000.0 / nRate, pGot->minreq / 4 * 1000.0 / nRate,
        pGot->prebuf / 4 * 1000.0 / nRate);
    return true;
}

// The stream's new length, in place; the delay is told again once the
// server has it.
static void AskForLength(void)
{
    pa_buffer_attr attr = PulseAttr();
    pa_operation *pOperation = pa_stream_set_buffer_attr(pulse.pStream, &attr, NULL, NULL);
    if (pOperation != NULL)
        pa_operation_unref(pOperation);
    pulse.nWrites = 0;
    pulse.bToldDelay = false;
}

// A new span of this thread's lateness, every PULSE_LATE_EVERY_MS.
static void SampleLateness(double msNow)
{
    if (msNow - pulse.msSampled < PULSE_LATE_EVERY_MS)
        return;
    pulse.msSampled = msNow;
    pulse.msWaited[0] = pulse.msWaited[1];
    pulse.msWaited[1] = WaitedMs();
    pulse.msLongest[0] = pulse.msLongest[1];
    pulse.msLongest[1] = 0;
    pulse.msSilent[0] = pulse.msSilent[1];
    pulse.msSilent[1] = 0;
    pulse.bSlow[0] = pulse.bSlow[1];
    pulse.bSlow[1] = false;
}

// Whether this thread was late for the server in the last two spans: kept
// waiting to run, or answering, for half the stream. Where the system does
// not say, it may have been.
static bool WasLate(void)
{
    double msWaited = WaitedMs(), msHalf = pulse.ms.n / 2.0;
    return msWaited < 0 || pulse.msWaited[0] < 0 || msWaited - pulse.msWaited[0] >= msHalf ||
           pulse.msLongest[0] >= msHalf || pulse.msLongest[1] >= msHalf;
}

// The server found the stream empty while a note sounded.
static void GrowPulse(void)
{
    pulse.bRanDry = false;
    bool bLate = WasLate();
    // The server itself stalled, for every stream, while this one was on
    // time, and for longer than any stream that keeps the keys playable
    // would cover: a longer one would only add delay to every key.
    double msSilent = pulse.msSilent[0] > pulse.msSilent[1] ? pulse.msSilent[0] : pulse.msSilent[1];
    if (!bLate && msSilent >= pulse.ms.nCeiling)
    {
        if (!pulse.bToldStall)
            Say("Sound: the sound server itself stalled, for every stream (%.0f ms); the piano "
                "keeps its stream at %d ms",
                msSilent, pulse.ms.n);
        else
            SayMissed("the sound server itself stalled again (%.0f ms)", msSilent);
        pulse.bToldStall = true;
        return;
    }
    // One stall is told more than once while the longer stream fills.
    switch (Grow(&pulse.ms, MonotonicMs(), pulse.bSlow[0] || pulse.bSlow[1]))
    {
    case MISSED_AGAIN:
        SayMissed("the stream ran dry again, in the same spell (%d ms)", pulse.ms.n);
        return;
    case MISSED_COUNTED:
        if (bLate)
            Say("Sound: the piano fell behind the sound server once; it keeps its stream (%d ms) "
                "unless that happens again soon",
                pulse.ms.n);
        else
            Say("Sound: the sound server fell behind once; the piano keeps its stream (%d ms) "
                "unless that happens again soon",
                pulse.ms.n);
        return;
    case MISSED_CEILING:
        if (!pulse.bToldCeiling)
            Say("Sound: the stream runs dry even at %d ms; the piano keeps it, the longest that "
                "keeps the keys playable",
                pulse.ms.n);
        else
            SayMissed("the stream ran dry again at its longest (%d ms)", pulse.ms.n);
        pulse.bToldCeiling = true;
        return;
    case MISSED_GREW:
        break;
    }
    AskForLength();
    if (bLate)
        Say("Sound: the piano fell behind the sound server; it takes a longer stream (%d ms) "
            "rather than break up",
            pulse.ms.n);
    else
        Say("Sound: the sound server fell behind; the piano takes a longer stream (%d ms) "
            "rather than break up",
            pulse.ms.n);
}

// Calm again, and nothing sounds: a step back to a shorter stream.
static void ShrinkPulse(void)
{
    if (!Shrink(&pulse.ms, MonotonicMs()))
        return;
    AskForLength();
    Say("Sound: the sound server has kept up for a while; the piano takes a shorter stream "
        "again (%d ms)",
        pulse.ms.n);
}

static char szWhy[160];

// Connects and starts the stream; false, with why, where the server does not
// answer or refuses the stream.
static bool OpenPulse(const char **ppszWhy)
{
    const char *pszWhy = NULL;
    if (!ConnectPulse(&pszWhy))
    {
        snprintf(szWhy, sizeof szWhy, "does not answer (%s)", pszWhy);
        *ppszWhy = szWhy;
        return false;
    }
    if (!StartPulseStream(&pszWhy))
    {
        snprintf(szWhy, sizeof szWhy, "refuses the stream (%s)", pszWhy);
        *ppszWhy = szWhy;
        return false;
    }
    return true;
}

static Ended PlayPulse(const char **ppszWhy)
{
    double msQuietSince = MonotonicMs();
    // This thread's, while it plays.
    pulse.fdSchedstat = OpenThreadWaits();
    pulse.msSampled = 0;
    pulse.bSlow[0] = pulse.bSlow[1] = false;
    pulse.msWaited[0] = pulse.msWaited[1] = WaitedMs();
    pulse.msAsked = MonotonicMs();
    pulse.msWaitedAsked = WaitedMs();
    Ended ended = ENDED_LOST;
    while (!bStop && !pulse.bFailed && ended == ENDED_LOST)
    {
        PulseTurn(250);
        if (pulse.bRanDry)
            GrowPulse();
        else if (Quiet())
            ShrinkPulse();
        SampleLateness(MonotonicMs());
        if (Idle(&msQuietSince))
            ended = ENDED_IDLE;
    }
    if (pulse.fdSchedstat >= 0)
        close(pulse.fdSchedstat);
    pulse.fdSchedstat = -1;
    if (bStop)
        return ENDED_STOP;
    if (ended == ENDED_IDLE)
        return ENDED_IDLE;
    snprintf(szWhy, sizeof szWhy, "(%s)", pa_strerror(pa_context_errno(pulse.pContext)));
    *ppszWhy = szWhy;
    return ENDED_LOST;
}

static bool PulseSettings(const OutputSettings *pSettings)
{
    int ms = pSettings->nBufferMs > 0 ? pSettings->nBufferMs : PULSE_START_MS;
    pulse.ms =
        StartSize(ms, PULSE_CEILING_MS, ms > PULSE_MAX_MS ? ms : PULSE_MAX_MS, 50, MonotonicMs());
    return true;
}

// The server's socket answers: $PULSE_SERVER's, where it names one, or the
// one in the user's runtime folder.
static bool PulseHere(void)
{
    char szPath[4096];
    const char *pszServer = getenv("PULSE_SERVER");
    if (pszServer != NULL && strncmp(pszServer, "unix:", 5) == 0)
        pszServer += 5;
    if (pszServer != NULL && *pszServer != '\0')
        snprintf(szPath, sizeof szPath, "%s", pszServer);
    else
        RuntimePath("pulse/native", szPath, sizeof szPath);
    return SocketAnswers(szPath);
}

// A stream that nothing has played into for a minute is closed until a
// message comes.
static Output PulseOutput(void)
{
    Output output = {};
    output.pszArg = "pulseaudio";
    output.pszName = "the sound server";
    output.pszWhose = "the sound server's (PulseAudio or PipeWire)";
    output.nRate = RATE;
    output.nPeriod = PULSE_PERIOD_FRAMES;
    output.bAskRealtime = true;
    output.bLive = true;
    output.pfnHere = PulseHere;
    output.pfnSettings = PulseSettings;
    output.pfnSynthSettings = NULL;
    output.pfnOpen = OpenPulse;
    output.pfnRunUntilEnded = PlayPulse;
    output.pfnClose = ClosePulse;
    output.pfnPause = NULL;
    return output;
}

extern const Output outputPulse = PulseOutput();
