// PipeWire, through a stream of its own.
//
// A stream of PipeWire's own: the session manager links it to the desktop's
// chosen output and moves it when the user chooses another (a headset
// plugged in). While it runs, it asks the graph for the shortest cycles that
// hold; PipeWire's realtime thread asks for each cycle's frames and they are
// rendered there. A cycle that went by without the piano is its own doing
// where this thread was away for it (kept from running, or rendering too
// long): longer cycles cure that. Where the graph's cycle itself came late,
// or none came for long (the whole graph stalled), every stream missed it,
// and longer cycles would only delay every key.
#include <errno.h>
#include <math.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <spa/param/audio/format-utils.h>
#include <stdio.h>
#include <unistd.h>

#include "synth/host.h"
#include "synth/timing.h"

#define PIPEWIRE_FRAMES     64   // 1.3 ms cycles at 48 kHz while the piano plays
#define PIPEWIRE_CEILING    256  // 5.3 ms: doubled for misses that repeat, to this
#define PIPEWIRE_MAX_FRAMES 1024 // and to this where the piano cannot render in time
// A stall of the graph's: a cycle that began this long ago, or this long
// without a cycle for this thread while it was not kept from running. What
// is missed while the graph catches up is the stall's too: for as long as
// the stall, and no shorter than a few cycles' jitter, no longer than a long
// stall's.
#define PIPEWIRE_STALL_MS        20
#define PIPEWIRE_CATCH_UP_MIN_MS 50
#define PIPEWIRE_CATCH_UP_MAX_MS 250

struct PipeWire
{
    pw_main_loop *pLoop;
    pw_context *pContext;
    pw_core *pCore;
    spa_hook coreListener;
    pw_stream *pStream;
    spa_hook streamListener;
    std::atomic<bool> bFailed; // the server went, or refused the stream
    std::atomic<int> nCycles;  // cycles played since the stream began
    std::atomic<int> nCycleFrames;
    std::atomic<int> nPolicy;  // the cycles' thread's scheduling, -1 unknown
    uint64_t nLastTicks;       // the graph's position at the last cycle, of nCycleFrames
    std::atomic<bool> bMissed; // a cycle passed by while a note sounded
    bool bLastSlow;            // the last cycle's rendering took half of it or more
    std::atomic<bool> bSlow;   // and so did the one before a miss
    std::atomic<int> nStallMs; // the graph's cycle itself came this late, 0 for none
    double msCaughtUp;         // when the graph has caught up with its last stall
    int fdWaits = -2;          // the cycles' thread's waits, opened at its first cycle
    double msLastCalled;       // this thread's last cycle, on the clock
    double msLastWaited;       // and ThreadWaitedMs() then
    spa_source *pMissed;       // wakes the main loop for either
    Size frames;               // the cycle asked of the graph
    bool bToldDelay, bToldStall, bToldCeiling;
};

static PipeWire pipewire;

// A cycle of the graph's, as this thread was called for it: the graph went
// on without this stream (missed) while a note sounded, and the sink played
// silence; or the cycle began long ago. The piano's own miss where this
// thread was away for the cycles it missed, kept from running (the
// scheduler's wait for it) or not (a machine whose processors are taken
// away for a moment, or a slow block): longer cycles cure that. The graph's
// stall where the cycle it is called for began long ago (the graph's cycles
// themselves came late, for every node, and it catches up back to back on
// its own time, missed or not), or where no cycle came for this thread for
// long while it was free to run (the graph stood still): every stream
// missed those cycles, and longer ones would only delay every key.
static void JudgeCycle(const pw_time *pTime, double msCalled, double msWaited, bool bMissed)
{
    if (!Sounding()) // nor did it in the cycle before: a rest, or a pause, ends
        return;
    double msCycle = pipewire.nCycleFrames * 1000.0 / nRate;
    double msLate = msCalled - pTime->now / 1e6;
    double msAway = msCalled - pipewire.msLastCalled - msCycle;
    bool bWaited = msWaited < 0 || pipewire.msLastWaited < 0 ||
                   msWaited - pipewire.msLastWaited >= msAway / 2 || pipewire.bLastSlow;
    double msStall = 0;
    if (msLate > 2 * msCycle + 1.0 && (bMissed || msLate >= PIPEWIRE_STALL_MS))
        msStall = msLate; // the graph's cycles came late: it catches up
    else if (bMissed && msAway >= PIPEWIRE_STALL_MS && !bWaited)
        msStall = msAway; // no cycle came while this thread was free to run
    if (msStall > 0)
        pipewire.msCaughtUp =
            msCalled + fmin(fmax(msStall, PIPEWIRE_CATCH_UP_MIN_MS), PIPEWIRE_CATCH_UP_MAX_MS);
    if (msStall == 0 && !bMissed)
        return;
    if (msCalled < pipewire.msCaughtUp)
    {
        int nMs = msStall < 1.0 ? 1 : (int)msStall;
        if (nMs > pipewire.nStallMs)
            pipewire.nStallMs = nMs;
    }
    else
    {
        if (pipewire.bLastSlow)
            pipewire.bSlow = true;
        if (pipewire.bMissed.exchange(true))
            return;
    }
    pw_loop_signal_event(pw_main_loop_get_loop(pipewire.pLoop), pipewire.pMissed);
}

static void OnPipeWireProcess(void *)
{
    pw_buffer *pBuffer = pw_stream_dequeue_buffer(pipewire.pStream);
    if (pBuffer == NULL)
        return;
    spa_data *pData = &pBuffer->buffer->datas[0];
    uint32_t nFrames = pData->maxsize / (2 * sizeof(float));
    if (pBuffer->requested > 0 && pBuffer->requested < nFrames)
        nFrames = (uint32_t)pBuffer->requested;
    if (pData->data == NULL)
        nFrames = 0;
    else
    {
        // The block's time ends where the graph's cycle began, not where this
        // thread woke: how late it woke changes no note's delay.
        pw_time time = {};
        pw_stream_get_time_n(pipewire.pStream, &time, sizeof time);
        double msCalled = MonotonicMs();
        if (pipewire.fdWaits == -2)
            pipewire.fdWaits = OpenThreadWaits();
        double msWaited = ThreadWaitedMs(pipewire.fdWaits);
        if (pipewire.nCycles > 0 && time.now > 0)
            JudgeCycle(&time, msCalled, msWaited,
                       time.ticks - pipewire.nLastTicks > (uint64_t)pipewire.nCycleFrames * 3 / 2);
        pipewire.nLastTicks = time.ticks;
        pipewire.msLastCalled = msCalled;
        pipewire.msLastWaited = msWaited;
        Target target = {NULL, (float *)pData->data, 2, NULL};
        double msRan = ThreadCpuMs();
        RenderBlockTo(&target, (int)nFrames, time.now > 0 ? time.now / 1e6 : msCalled);
        // Half the cycle or more, for the synthesizer alone: the graph's
        // other nodes need the rest.
        pipewire.bLastSlow = (ThreadCpuMs() - msRan) * 2 * nRate >= nFrames * 1000.0;
    }
    pData->chunk->offset = 0;
    pData->chunk->stride = 2 * sizeof(float);
    pData->chunk->size = nFrames * 2 * sizeof(float);
    pw_stream_queue_buffer(pipewire.pStream, pBuffer);
    if (pipewire.nCycles++ == 0)
    {
        // Where PipeWire's own configuration did not make it realtime.
        int nPolicy = sched_getscheduler(0);
        if (nPolicy != SCHED_FIFO && nPolicy != SCHED_RR && MakeRealtime())
            nPolicy = SCHED_FIFO;
        pipewire.nPolicy = nPolicy;
    }
    pipewire.nCycleFrames = (int)nFrames;
}

static void OnPipeWireState(void *, pw_stream_state, pw_stream_state state, const char *)
{
    if (state == PW_STREAM_STATE_ERROR)
        pipewire.bFailed = true;
}

static void OnPipeWireError(void *, uint32_t nId, int, int, const char *)
{
    if (nId == PW_ID_CORE) // the connection itself: the server has gone
        pipewire.bFailed = true;
}

static void ClosePipeWire(void)
{
    if (pipewire.pStream != NULL)
    {
        pw_stream_destroy(pipewire.pStream);
        pipewire.pStream = NULL;
    }
    if (pipewire.fdWaits >= 0)
        close(pipewire.fdWaits);
    pipewire.fdWaits = -2;
    if (pipewire.pCore != NULL)
    {
        spa_hook_remove(&pipewire.coreListener);
        pw_core_disconnect(pipewire.pCore);
        pipewire.pCore = NULL;
    }
    if (pipewire.pContext != NULL)
    {
        pw_context_destroy(pipewire.pContext);
        pipewire.pContext = NULL;
    }
    if (pipewire.pLoop != NULL)
    {
        if (pipewire.pMissed != NULL)
            pw_loop_destroy_source(pw_main_loop_get_loop(pipewire.pLoop), pipewire.pMissed);
        pipewire.pMissed = NULL;
        pw_main_loop_destroy(pipewire.pLoop);
        pipewire.pLoop = NULL;
    }
}

static void OnPipeWireMissed(void *, uint64_t) {}

static bool ConnectPipeWire(void)
{
    pipewire.bFailed = false;
    pipewire.pLoop = pw_main_loop_new(NULL);
    // Only to wake the loop: what it does follows the turn that this ends.
    pipewire.pMissed =
        pw_loop_add_event(pw_main_loop_get_loop(pipewire.pLoop), OnPipeWireMissed, NULL);
    // The configuration for audio clients: its cycles' thread realtime where
    // the system grants it (rtkit, or the user's limits).
    pipewire.pContext =
        pw_context_new(pw_main_loop_get_loop(pipewire.pLoop),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", NULL), 0);
    pipewire.pCore =
        pipewire.pContext != NULL ? pw_context_connect(pipewire.pContext, NULL, 0) : NULL;
    if (pipewire.pCore == NULL)
        return false;
    static pw_core_events coreEvents;
    coreEvents.version = PW_VERSION_CORE_EVENTS;
    coreEvents.error = OnPipeWireError;
    spa_zero(pipewire.coreListener);
    pw_core_add_listener(pipewire.pCore, &pipewire.coreListener, &coreEvents, NULL);
    return true;
}

static bool StartPipeWireStream(void)
{
    pipewire.nCycles = 0;
    pipewire.nPolicy = -1;
    pipewire.bMissed = pipewire.bSlow = pipewire.bLastSlow = false;
    pipewire.nStallMs = 0;
    pipewire.msCaughtUp = -1e9;
    char szLatency[32];
    snprintf(szLatency, sizeof szLatency, "%d/%d", pipewire.frames.n, nRate);
    pw_properties *pProps =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                          PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Tonebird", PW_KEY_NODE_NAME,
                          "Tonebird", PW_KEY_NODE_LATENCY, szLatency, NULL);
    pipewire.pStream = pw_stream_new(pipewire.pCore, "Tonebird", pProps);
    if (pipewire.pStream == NULL)
        return false;
    static pw_stream_events streamEvents;
    streamEvents.version = PW_VERSION_STREAM_EVENTS;
    streamEvents.state_changed = OnPipeWireState;
    streamEvents.process = OnPipeWireProcess;
    spa_zero(pipewire.streamListener);
    pw_stream_add_listener(pipewire.pStream, &pipewire.streamListener, &streamEvents, NULL);
    uint8_t abPod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(abPod, sizeof abPod);
    spa_audio_info_raw info = {};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = (uint32_t)nRate;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *apParams[1] = {
        spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_stream_flags flags =
        (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                          PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(pipewire.pStream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, apParams,
                             1) == 0;
}

// Once it plays: the delay that PipeWire reports from the stream to the
// output, plus the cycle that every message waits for.
static void SayPipeWireDelay(void)
{
    pw_time time = {};
    pw_stream_get_time_n(pipewire.pStream, &time, sizeof time);
    double msDelay =
        time.rate.denom > 0 ? time.delay * 1000.0 * time.rate.num / time.rate.denom : 0;
    double ms = msDelay + (time.buffered + pipewire.nCycleFrames) * 1000.0 / nRate;
    if (pipewire.nPolicy == SCHED_FIFO || pipewire.nPolicy == SCHED_RR)
        Say("audio thread: realtime, PipeWire's");
    else
        Say("audio thread: PipeWire's, without realtime scheduling");
    // Another stream may hold the graph at shorter cycles than asked for.
    Say("cycles: %d frames asked for, %d played", pipewire.frames.n, (int)pipewire.nCycleFrames);
    SayDelay("PipeWire", ms);
}

static void AskForCycles(void)
{
    char szLatency[32];
    snprintf(szLatency, sizeof szLatency, "%d/%d", pipewire.frames.n, nRate);
    spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, szLatency);
    spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(pipewire.pStream, &dict);
    pipewire.bToldDelay = false; // the new delay, once it plays
    pipewire.nCycles = 1;
}

// A cycle went by while a note sounded (a machine too busy to wake this
// thread in time): once, it is counted; again soon, the stream asks for
// cycles twice as long, in place.
static void GrowPipeWire(void)
{
    pipewire.bMissed = false;
    bool bSlow = pipewire.bSlow.exchange(false);
    switch (Grow(&pipewire.frames, MonotonicMs(), bSlow))
    {
    case MISSED_AGAIN:
        SayMissed("PipeWire went on without the piano again, in the same spell (%d frames)",
                  pipewire.frames.n);
        break;
    case MISSED_COUNTED:
        Say("Sound: PipeWire went on without the piano once; it keeps its cycles (%d frames) "
            "unless that happens again soon",
            pipewire.frames.n);
        break;
    case MISSED_GREW:
        AskForCycles();
        Say("Sound: PipeWire went on without the piano again; it asks for longer cycles (%d "
            "frames) rather than break up",
            pipewire.frames.n);
        break;
    case MISSED_CEILING:
        if (!pipewire.bToldCeiling)
            Say("Sound: PipeWire goes on without the piano even at %d frames; it keeps them, the "
                "longest that keeps the keys playable",
                pipewire.frames.n);
        else
            SayMissed("PipeWire went on without the piano again at its longest cycles (%d frames)",
                      pipewire.frames.n);
        pipewire.bToldCeiling = true;
        break;
    }
}

// The graph itself stalled: told once, and nothing grown or counted.
static void TellStall(void)
{
    int nMs = pipewire.nStallMs.exchange(0);
    if (!pipewire.bToldStall)
        Say("Sound: PipeWire's graph itself stalled, for every stream (%d ms); the piano keeps "
            "its cycles (%d frames)",
            nMs, pipewire.frames.n);
    else
        SayMissed("PipeWire's graph itself stalled again (%d ms)", nMs);
    pipewire.bToldStall = true;
}

// Calm again, and nothing sounds: a step back to shorter cycles.
static void ShrinkPipeWire(void)
{
    if (!Shrink(&pipewire.frames, MonotonicMs()))
        return;
    AskForCycles();
    Say("Sound: PipeWire has kept up for a while; it asks for shorter cycles again (%d frames)",
        pipewire.frames.n);
}

static bool OpenPipeWire(const char **)
{
    pipewire.bToldDelay = pipewire.bToldStall = pipewire.bToldCeiling = false;
    return ConnectPipeWire() && StartPipeWireStream();
}

static Ended PlayPipeWire(const char **)
{
    pw_loop *pLoop = pw_main_loop_get_loop(pipewire.pLoop);
    double msQuietSince = MonotonicMs();
    Ended ended = ENDED_STOP;
    pw_loop_enter(pLoop);
    while (!bStop && !pipewire.bFailed)
    {
        if (pw_loop_iterate(pLoop, 250) < 0 && errno != EINTR)
            pipewire.bFailed = true;
        if (pipewire.nStallMs > 0)
            TellStall();
        if (pipewire.bMissed)
            GrowPipeWire();
        else if (Quiet())
            ShrinkPipeWire();
        if (!pipewire.bToldDelay && pipewire.nCycles > 100)
        {
            SayPipeWireDelay();
            pipewire.bToldDelay = true;
        }
        if (Idle(&msQuietSince))
        {
            ended = ENDED_IDLE;
            break;
        }
    }
    pw_loop_leave(pLoop);
    return pipewire.bFailed && !bStop ? ENDED_LOST : ended;
}

// Paused, the stream asks nothing of the graph, so that the desktop's cycles
// are its own again; linked still, it plays again at the graph's next cycle.
static void PausePipeWire(bool bPaused)
{
    pw_loop *pLoop = pw_main_loop_get_loop(pipewire.pLoop);
    pw_loop_enter(pLoop);
    pw_stream_set_active(pipewire.pStream, !bPaused);
    pw_loop_leave(pLoop);
}

// The cycle to begin with: the shortest, or the power of two that holds the
// buffer asked for.
static bool PipeWireSettings(const OutputSettings *pSettings)
{
    pw_init(NULL, NULL);
    int nFrames = PIPEWIRE_FRAMES;
    while (nFrames < PIPEWIRE_MAX_FRAMES && nFrames * 1000 < pSettings->nBufferMs * GRAPH_RATE)
        nFrames *= 2;
    pipewire.frames = StartSize(nFrames, PIPEWIRE_CEILING, PIPEWIRE_MAX_FRAMES, 100, MonotonicMs());
    return true;
}

// PipeWire's socket in the user's runtime folder answers.
static bool PipeWireHere(void)
{
    char szPath[4096];
    RuntimePath("pipewire-0", szPath, sizeof szPath);
    return SocketAnswers(szPath);
}

static Output PipeWireOutput(void)
{
    Output output = {};
    output.pszArg = "pipewire";
    output.pszName = "PipeWire";
    output.pszWhose = "PipeWire's";
    output.nRate = GRAPH_RATE;
    output.nPeriod = LIVE_PERIOD_FRAMES;
    output.bAskRealtime = false;
    output.bLive = true;
    output.pfnHere = PipeWireHere;
    output.pfnSettings = PipeWireSettings;
    output.pfnSynthSettings = NULL;
    output.pfnOpen = OpenPipeWire;
    output.pfnRunUntilEnded = PlayPipeWire;
    output.pfnClose = ClosePipeWire;
    output.pfnPause = PausePipeWire;
    return output;
}

extern const Output outputPipeWire = PipeWireOutput();
