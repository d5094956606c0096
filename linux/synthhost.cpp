// tonebird-synth: the synthesizer that the piano's MIDI device plays on Linux.
//
// One FluidSynth with the General MIDI sound font, its sound going to the
// desktop's sound server (a stream of PipeWire's own, or PulseAudio's), to a
// JACK server, to an ALSA card, or into a WAV file in real time. It listens on loopback only,
// and plays for a connection only once it has proved that it holds the
// launcher's secret: the host sends a challenge, the device answers with an
// HMAC-SHA-256 of it keyed with the secret, so the secret never crosses the
// connection. Each connection's notes end with it.
//
//   tonebird-synth --port N --output pipewire|pulseaudio|jack|alsa|file [--buffer-ms MS]
//                  [--wav PATH] [--append] SOUNDFONT
//
// The secret comes in TONEBIRD_SYNTH_KEY (64 hex digits). Every line of the
// log on stderr begins with the time in ms on the clock of the device's log
// (CLOCK_MONOTONIC_RAW); the lines for the user begin with "Sound:".
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <pulse/error.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "linux/wire.h"

#define MAX_CLIENTS         16
#define PROOF_WAIT_MS       2000 // a device on this machine answers at once
#define RATE                44100
#define PERIOD_FRAMES       441   // 10 ms: a recording's block
#define LIVE_PERIOD_FRAMES  220   // 5 ms: an ALSA card's
#define PULSE_PERIOD_FRAMES 110   // 2.5 ms: a sound server's stream is asked for less at a time
#define GRAPH_RATE          48000 // PipeWire's and JACK's: no resampling on the way
#define RETRY_MS            1000
#define LOG_BURST           20 // refusals and bad input: lines at most in each LOG_WINDOW_MS
#define LOG_WINDOW_MS       60000
#define KEY_BYTES           32

enum ClientState
{
    CLIENT_FREE,
    CLIENT_PROVING, // greeted, its proof not yet in
    CLIENT_PLAYING
};

struct Client
{
    ClientState state;
    int fd;
    int nId; // numbers the connections in the log
    double msDeadline;
    uint8_t abNonce[WIRE_NONCE_BYTES];
    uint8_t abIn[WIRE_PROOF_BYTES + WIRE_WORD_BYTES];
    int cbIn;
    ClientNotes notes;
};

static Client clients[MAX_CLIENTS];
static ClientNotes *apNotes[MAX_CLIENTS];
static fluid_synth_t *pSynth; // made, with its sound font, before any thread starts
static fluid_settings_t *pSettings;
static std::atomic<bool> bDriverLost; // JACK's driver said that its server has gone
static uint8_t abKey[KEY_BYTES];
static std::atomic<bool> bStop; // set by the signal handler, read by every thread
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may store it");
static pthread_mutex_t mxLog = PTHREAD_MUTEX_INITIALIZER;

// --- the log -----------------------------------------------------------------

static double NowMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void Say(const char *pszFormat, ...)
{
    pthread_mutex_lock(&mxLog);
    fprintf(stderr, "%.3f ", NowMs());
    va_list args;
    va_start(args, pszFormat);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
    pthread_mutex_unlock(&mxLog);
}

// What strangers and broken clients cause is logged, but a flood of it is
// not: a burst of lines, then how many more there were.
static struct
{
    double msWindow;
    int nLines, nUnsaid;
} limit;

static bool MaySay(void)
{
    double ms = NowMs();
    if (ms - limit.msWindow >= LOG_WINDOW_MS)
    {
        if (limit.nUnsaid > 0)
            Say("(%d more refusals and dropped messages not shown)", limit.nUnsaid);
        limit.msWindow = ms;
        limit.nLines = limit.nUnsaid = 0;
    }
    if (limit.nLines < LOG_BURST)
    {
        limit.nLines++;
        return true;
    }
    limit.nUnsaid++;
    return false;
}

// --- playing on time -------------------------------------------------------

// Every message is stamped as it arrives and played one block later, at its
// own place within the block: each note reaches the sound after the same
// delay, not at whichever block boundary comes next.
struct Timed
{
    double ms; // CLOCK_MONOTONIC
    MidiEvent event;
};

#define QUEUE_SIZE 4096

static Timed aQueue[QUEUE_SIZE];
static int iQueueHead, iQueueTail;
static pthread_mutex_t mxQueue = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cvQueue = PTHREAD_COND_INITIALIZER;

static double MonotonicMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void Play(const MidiEvent *pEvent)
{
    int nChannel = pEvent->bStatus & 0x0F, n1 = pEvent->bData1, n2 = pEvent->bData2;
    switch (pEvent->bStatus & 0xF0)
    {
    case 0x80:
        fluid_synth_noteoff(pSynth, nChannel, n1);
        break;
    case 0x90:
        if (n2 == 0)
            fluid_synth_noteoff(pSynth, nChannel, n1);
        else
            fluid_synth_noteon(pSynth, nChannel, n1, n2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(pSynth, nChannel, n1, n2);
        break;
    case 0xB0:
        fluid_synth_cc(pSynth, nChannel, n1, n2);
        break;
    case 0xC0:
        fluid_synth_program_change(pSynth, nChannel, n1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(pSynth, nChannel, n1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(pSynth, nChannel, n1 | n2 << 7);
        break;
    }
}

// From the clients' thread: queued for the audio thread, which plays it at
// its time of arrival (CLOCK_MONOTONIC ms).
static void Post(const MidiEvent *pEvent, double msArrived)
{
    pthread_mutex_lock(&mxQueue);
    int iNext = (iQueueTail + 1) % QUEUE_SIZE;
    if (iNext == iQueueHead) // a flood: the oldest goes first
        iQueueHead = (iQueueHead + 1) % QUEUE_SIZE;
    aQueue[iQueueTail] = {msArrived, *pEvent};
    iQueueTail = iNext;
    pthread_cond_signal(&cvQueue);
    pthread_mutex_unlock(&mxQueue);
}

static bool QueueEmpty(void)
{
    pthread_mutex_lock(&mxQueue);
    bool bEmpty = iQueueHead == iQueueTail;
    pthread_mutex_unlock(&mxQueue);
    return bEmpty;
}

// Where the rendered frames go: interleaved 16-bit frames, or the float
// buffers of an audio driver's callback.
struct Target
{
    short *psFrames; // interleaved
    float *pfFrames; // interleaved
    int nOut;
    float **ppfOut;
};

static void RenderRange(const Target *pTarget, int iFrom, int iTo)
{
    if (iTo <= iFrom)
        return;
    if (pTarget->psFrames != NULL)
    {
        short *ps = pTarget->psFrames + 2 * iFrom;
        fluid_synth_write_s16(pSynth, iTo - iFrom, ps, 0, 2, ps, 1, 2);
        return;
    }
    if (pTarget->pfFrames != NULL)
    {
        float *pf = pTarget->pfFrames + 2 * iFrom;
        fluid_synth_write_float(pSynth, iTo - iFrom, pf, 0, 2, pf, 1, 2);
        return;
    }
    float *apfOut[8], *apfFx[8];
    int nOut = pTarget->nOut < 8 ? pTarget->nOut : 8;
    for (int i = 0; i < nOut; i++)
    {
        apfOut[i] = pTarget->ppfOut[i] + iFrom;
        apfFx[i] = apfOut[i]; // the effects mixed into the dry output
    }
    fluid_synth_process(pSynth, iTo - iFrom, nOut, apfFx, nOut, apfOut);
}

static int nRate = RATE, nPeriod = PERIOD_FRAMES;

// Renders one block of nFrames for the time up to msEnd: the messages that
// arrived in the block's time play at their place in it.
static void RenderBlockTo(const Target *pTarget, int nFrames, double msEnd)
{
    int iDone = 0;
    for (;;)
    {
        pthread_mutex_lock(&mxQueue);
        bool bAny = iQueueHead != iQueueTail && aQueue[iQueueHead].ms <= msEnd;
        Timed timed = {};
        if (bAny)
        {
            timed = aQueue[iQueueHead];
            iQueueHead = (iQueueHead + 1) % QUEUE_SIZE;
        }
        pthread_mutex_unlock(&mxQueue);
        if (!bAny)
            break;
        int iAt = FrameInBlock(timed.ms, msEnd, nFrames, nRate, iDone);
        RenderRange(pTarget, iDone, iAt);
        iDone = iAt;
        Play(&timed.event);
    }
    RenderRange(pTarget, iDone, nFrames);
}

// One block, up to now.
static void RenderBlock(const Target *pTarget, int nFrames)
{
    RenderBlockTo(pTarget, nFrames, MonotonicMs());
}

// Nothing sounds and nothing is waiting: the output may rest.
static bool Quiet(void)
{
    return fluid_synth_get_active_voice_count(pSynth) == 0 && QueueEmpty();
}

// Waits for ms, or the end.
static void WaitForStop(int ms)
{
    for (int i = 0; i < ms / 250 && !bStop && !bDriverLost; i++)
        usleep(250000);
}

// Waits for a message, or ms, or the end.
static void WaitForMessage(int ms)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L)
    {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&mxQueue);
    if (iQueueHead == iQueueTail && !bStop)
        pthread_cond_timedwait(&cvQueue, &mxQueue, &ts);
    pthread_mutex_unlock(&mxQueue);
}

// --- the sound output --------------------------------------------------------

enum Output
{
    OUTPUT_PIPEWIRE,
    OUTPUT_PULSE,
    OUTPUT_ALSA,
    OUTPUT_JACK, // a JACK server, or PipeWire's JACK service where asked for
    OUTPUT_FILE
};

#define IDLE_RECORDING_MS 3000  // silent this long (reverberation over), a recording rests
#define IDLE_STREAM_MS    10000 // and a live output is let go: closed, or paused on PipeWire

static Output output;
static const char *pszWav;
static bool bAppend;
static int nBufferMs; // the output's buffer asked for; 0 for our own choice

static void Render(short *psFrames)
{
    Target target = {psFrames, NULL, 2, NULL};
    RenderBlock(&target, nPeriod);
}

static void AddNs(timespec *pts, long ns)
{
    pts->tv_nsec += ns;
    while (pts->tv_nsec >= 1000000000L)
    {
        pts->tv_nsec -= 1000000000L;
        pts->tv_sec++;
    }
}

static void SleepUntil(timespec *pts, long nsStep)
{
    AddNs(pts, nsStep);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, pts, NULL);
}

static long PeriodNs(void)
{
    return (long)nPeriod * 1000000000L / nRate;
}

// Plays on in silence for ms, at the clock's pace: what is played meanwhile
// is heard by nobody and does not wait to sound later.
static void RenderAway(int ms)
{
    short asFrames[PERIOD_FRAMES * 2];
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    for (long i = 0; i < ms * 1000000L / PeriodNs() && !bStop; i++)
    {
        Render(asFrames);
        SleepUntil(&ts, PeriodNs());
    }
}

// The audio thread asks for realtime scheduling where the system grants it
// (root, or the audio group's limits), and goes on without it elsewhere.
static void AskRealtime(void)
{
    sched_param param = {};
    param.sched_priority = 20;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        Say("audio thread: realtime");
    else
        Say("audio thread: no realtime scheduling here (%s)", strerror(errno));
}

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

// One period for each period of the clock, written at once, so that a second
// of the recording is a second of the clock and a reader sees it as it grows.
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

// --- PulseAudio, and PipeWire's PulseAudio service --------------------------
//
// Through libpulse's own main loop, run on this (realtime) audio thread: the
// server asks for blocks and they are rendered and written there and then,
// with no thread of ordinary priority between the synthesizer and the server.
// The stream begins short; each time the server finds it empty, it is made
// longer in place, and the user is told.

#define PULSE_START_MS  10 // the stream's length to begin with, the sink's included
#define PULSE_MAX_MS    80 // grown by half each time it ran dry, to this at most
#define PULSE_WAIT_MS   2000
#define PULSE_SETTLE_MS 2000

struct Pulse
{
    pa_mainloop *pLoop;
    pa_context *pContext;
    pa_stream *pStream;
    int nBufferMs;   // the stream's length asked for
    bool bRanDry;    // the server found it empty
    bool bFailed;    // the server went, or refused
    bool bToldDelay; // the user has heard the delay
    int nWrites;
    double msGrown; // when it was last made longer
};

static Pulse pulse;

static pa_buffer_attr PulseAttr(void)
{
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.tlength = (uint32_t)(pulse.nBufferMs * nRate / 1000 * 4);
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

static void SayPulseDelay(const char *pszWhat)
{
    double ms = PulseDelayMs();
    Say("Sound: %s, about %.0f ms from key to sound%s", pszWhat, ms,
        ms > 60 ? " (a Bluetooth or network output adds that much)" : "");
}

// The server wants more: every whole block it has room for, the messages of
// each block's own time in it.
static void OnPulseWrite(pa_stream *pStream, size_t, void *)
{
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
    if (nBlocks > 0 && ++pulse.nWrites == 100 && !pulse.bToldDelay)
    {
        pulse.bToldDelay = true;
        SayPulseDelay("the sound server (PulseAudio or PipeWire)");
    }
}

// Only a gap in a sound is heard: the server's finding the stream empty while
// nothing sounds (as when another stream joins the sink) costs nothing.
static void OnPulseUnderflow(pa_stream *, void *)
{
    if (fluid_synth_get_active_voice_count(pSynth) > 0)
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

// Connects to the server; false, with the reason, where it does not answer.
static bool ConnectPulse(const char **ppszWhy)
{
    pulse.bFailed = pulse.bRanDry = false;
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
    double msGiveUp = MonotonicMs() + PULSE_WAIT_MS;
    while (!pulse.bFailed && pa_context_get_state(pulse.pContext) != PA_CONTEXT_READY)
    {
        if (MonotonicMs() > msGiveUp)
            return false;
        PulseTurn(100);
    }
    *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
    return !pulse.bFailed;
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
    double msGiveUp = MonotonicMs() + PULSE_WAIT_MS;
    while (!pulse.bFailed && pa_stream_get_state(pulse.pStream) != PA_STREAM_READY)
    {
        if (MonotonicMs() > msGiveUp)
            return false;
        PulseTurn(100);
    }
    *ppszWhy = pa_strerror(pa_context_errno(pulse.pContext));
    if (pulse.bFailed)
        return false;
    const pa_buffer_attr *pGot = pa_stream_get_buffer_attr(pulse.pStream);
    Say("stream: %.1f ms long, asks for %.1f ms at a time, starts at %.1f ms",
        pGot->tlength / 4 * 1000.0 / nRate, pGot->minreq / 4 * 1000.0 / nRate,
        pGot->prebuf / 4 * 1000.0 / nRate);
    return true;
}

// The server found the stream empty: it is made longer, in place, and the
// delay is told again once the server has it.
static void GrowPulse(void)
{
    pulse.bRanDry = false;
    // One stall is told more than once while the longer stream fills.
    if (pulse.nBufferMs >= PULSE_MAX_MS || MonotonicMs() - pulse.msGrown < PULSE_SETTLE_MS)
        return;
    pulse.msGrown = MonotonicMs();
    pulse.nBufferMs += pulse.nBufferMs / 2;
    if (pulse.nBufferMs > PULSE_MAX_MS)
        pulse.nBufferMs = PULSE_MAX_MS;
    pa_buffer_attr attr = PulseAttr();
    pa_operation *pOperation = pa_stream_set_buffer_attr(pulse.pStream, &attr, NULL, NULL);
    if (pOperation != NULL)
        pa_operation_unref(pOperation);
    pulse.nWrites = 0;
    pulse.bToldDelay = false;
    Say("Sound: the sound server fell behind; the piano takes a longer stream (%d ms) "
        "rather than break up",
        pulse.nBufferMs);
}

// The sound server may go away (restarted, updated) and come back: the
// synthesizer and its programs stay, the server is tried again once a second
// meanwhile, and nothing held sounds on when it is back. A stream that
// nothing has played into for a while is closed until a message comes.
static void PlayToPulse(void)
{
    bool bWasDown = false, bToldDown = false;
    pulse.nBufferMs = nBufferMs > 0 ? nBufferMs : PULSE_START_MS;
    while (!bStop)
    {
        const char *pszWhy = NULL;
        if (!ConnectPulse(&pszWhy))
        {
            if (!bToldDown)
                Say("Sound: no sound server answers (%s); trying again every second", pszWhy);
            bToldDown = bWasDown = true;
            ClosePulse();
            RenderAway(RETRY_MS);
            continue;
        }
        if (bWasDown)
        {
            // What was played meanwhile ends, and its reverberation too: two
            // seconds of it rendered at once, heard by nobody.
            fluid_synth_all_sounds_off(pSynth, -1);
            short asFrames[PERIOD_FRAMES * 2];
            for (int i = 0; i < 2 * nRate / nPeriod; i++)
                Render(asFrames);
        }
        if (!StartPulseStream(&pszWhy))
        {
            if (!bToldDown)
                Say("Sound: the sound server refuses the stream (%s); trying again every second",
                    pszWhy);
            bToldDown = bWasDown = true;
            ClosePulse();
            RenderAway(RETRY_MS);
            continue;
        }
        if (bWasDown)
            Say("Sound: the sound server is back; the piano plays on");
        bWasDown = bToldDown = false;
        double msQuietSince = MonotonicMs();
        bool bRest = false;
        while (!bStop && !pulse.bFailed)
        {
            PulseTurn(250);
            if (pulse.bRanDry)
                GrowPulse();
            if (!Quiet())
                msQuietSince = MonotonicMs();
            else if (MonotonicMs() - msQuietSince > IDLE_STREAM_MS)
            {
                bRest = true;
                Say("output: resting until a message comes");
                break;
            }
        }
        if (pulse.bFailed && !bStop)
        {
            Say("Sound: the sound server has gone (%s); the piano will sound again "
                "as soon as it is back",
                pa_strerror(pa_context_errno(pulse.pContext)));
            bWasDown = bToldDown = true;
        }
        ClosePulse();
        if (bRest)
            while (!bStop && QueueEmpty())
                WaitForMessage(1000);
    }
}

// --- PipeWire --------------------------------------------------------------
//
// A stream of PipeWire's own: the session manager links it to the desktop's
// chosen output and moves it when the user chooses another (a headset
// plugged in). While it runs, it asks the graph for short cycles; PipeWire's
// realtime thread asks for each cycle's frames and they are rendered there.

#define PIPEWIRE_FRAMES     128  // 2.7 ms cycles at 48 kHz while the piano plays
#define PIPEWIRE_MAX_FRAMES 1024 // doubled each time a sounding cycle was missed, to this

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
    uint64_t nLastTicks;       // the graph's position at the last cycle
    std::atomic<bool> bMissed; // a cycle passed by while a note sounded
    int nFrames;               // the cycle asked of the graph
    double msGrown;
};

static PipeWire pipewire;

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
        // The graph went on without this stream: the sink played silence.
        if (pipewire.nCycles > 0 && time.ticks - pipewire.nLastTicks > nFrames * 3 / 2 &&
            fluid_synth_get_active_voice_count(pSynth) > 0)
            pipewire.bMissed = true;
        pipewire.nLastTicks = time.ticks;
        Target target = {NULL, (float *)pData->data, 2, NULL};
        RenderBlockTo(&target, (int)nFrames, time.now > 0 ? time.now / 1e6 : MonotonicMs());
    }
    pData->chunk->offset = 0;
    pData->chunk->stride = 2 * sizeof(float);
    pData->chunk->size = nFrames * 2 * sizeof(float);
    pw_stream_queue_buffer(pipewire.pStream, pBuffer);
    if (pipewire.nCycles++ == 0)
    {
        // Where PipeWire's own configuration did not make it realtime.
        int nPolicy = sched_getscheduler(0);
        if (nPolicy != SCHED_FIFO && nPolicy != SCHED_RR)
        {
            sched_param param = {};
            param.sched_priority = 20;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
                nPolicy = SCHED_FIFO;
        }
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
        pw_main_loop_destroy(pipewire.pLoop);
        pipewire.pLoop = NULL;
    }
}

static bool ConnectPipeWire(void)
{
    pipewire.bFailed = false;
    pipewire.pLoop = pw_main_loop_new(NULL);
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
    pipewire.bMissed = false;
    char szLatency[32];
    snprintf(szLatency, sizeof szLatency, "%d/%d", pipewire.nFrames, nRate);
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
    Say("Sound: PipeWire, about %.0f ms from key to sound%s", ms,
        ms > 60 ? " (a Bluetooth or network output adds that much)" : "");
}

// A cycle went by while a note sounded (a machine too busy to wake this
// thread in time): the stream asks for cycles twice as long, in place.
static void GrowPipeWire(void)
{
    pipewire.bMissed = false;
    if (pipewire.nFrames >= PIPEWIRE_MAX_FRAMES || MonotonicMs() - pipewire.msGrown < 2000)
        return;
    pipewire.msGrown = MonotonicMs();
    pipewire.nFrames *= 2;
    char szLatency[32];
    snprintf(szLatency, sizeof szLatency, "%d/%d", pipewire.nFrames, nRate);
    spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, szLatency);
    spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(pipewire.pStream, &dict);
    Say("Sound: PipeWire went on without the piano; it asks for longer cycles (%d frames) "
        "rather than break up",
        pipewire.nFrames);
}

// As with the PulseAudio server: tried again once a second while PipeWire is
// away, nothing played meanwhile sounds on, and an idle stream is let go, so
// that the desktop's cycles are its own again.
static void PlayToPipeWire(void)
{
    bool bWasDown = false, bToldDown = false;
    pipewire.nFrames = PIPEWIRE_FRAMES;
    while (!bStop)
    {
        bool bUp = ConnectPipeWire();
        if (bUp && bWasDown)
        {
            // What was played meanwhile ends, reverberation and all.
            fluid_synth_all_sounds_off(pSynth, -1);
            short asFrames[PERIOD_FRAMES * 2];
            for (int i = 0; i < 2 * nRate / nPeriod; i++)
                Render(asFrames);
        }
        if (!bUp || !StartPipeWireStream())
        {
            if (!bToldDown)
                Say("Sound: PipeWire does not answer; trying again every second");
            bToldDown = bWasDown = true;
            ClosePipeWire();
            RenderAway(RETRY_MS);
            continue;
        }
        if (bWasDown)
            Say("Sound: PipeWire is back; the piano plays on");
        bWasDown = bToldDown = false;
        pw_loop *pLoop = pw_main_loop_get_loop(pipewire.pLoop);
        double msQuietSince = MonotonicMs();
        bool bTold = false, bResting = false;
        pw_loop_enter(pLoop);
        while (!bStop && !pipewire.bFailed)
        {
            if (bResting)
            {
                // Paused, the stream asks nothing of the graph; linked still,
                // it plays again at its next cycle once a message comes.
                WaitForMessage(RETRY_MS);
                if (!QueueEmpty())
                {
                    pw_stream_set_active(pipewire.pStream, true);
                    bResting = false;
                    msQuietSince = MonotonicMs();
                }
                if (pw_loop_iterate(pLoop, 0) < 0 && errno != EINTR)
                    pipewire.bFailed = true;
                continue;
            }
            if (pw_loop_iterate(pLoop, 250) < 0 && errno != EINTR)
                pipewire.bFailed = true;
            if (pipewire.bMissed)
            {
                GrowPipeWire();
                bTold = false; // the new delay, once it plays
                pipewire.nCycles = 1;
            }
            if (!bTold && pipewire.nCycles > 100)
            {
                SayPipeWireDelay();
                bTold = true;
            }
            if (!Quiet())
                msQuietSince = MonotonicMs();
            else if (MonotonicMs() - msQuietSince > IDLE_STREAM_MS)
            {
                pw_stream_set_active(pipewire.pStream, false);
                bResting = true;
                Say("output: resting until a message comes");
            }
        }
        pw_loop_leave(pLoop);
        if (pipewire.bFailed && !bStop)
        {
            Say("Sound: PipeWire has gone; the piano will sound again as soon as it is back");
            bWasDown = bToldDown = true;
        }
        ClosePipeWire();
    }
}

// JACK and ALSA, through FluidSynth's drivers: the driver's
// thread asks for each block, and the block takes the messages on time.
static int OnDriverBlock(void *, int nFrames, int, float *[], int nOut, float *ppfOut[])
{
    for (int i = 0; i < nOut; i++)
        memset(ppfOut[i], 0, sizeof(float) * (size_t)nFrames);
    static bool bTold;
    if (!bTold)
    {
        bTold = true; // the server's block, and the one that every message waits for
        Say("Sound: %s, about %.0f ms from key to sound",
            output == OUTPUT_JACK ? "JACK" : "ALSA sound card", 3 * nFrames * 1000.0 / nRate);
    }
    Target target = {NULL, NULL, nOut, ppfOut};
    RenderBlock(&target, nFrames);
    return FLUID_OK;
}

// FluidSynth's JACK driver says that its server has gone only in its log.
// Its ALSA driver has no such line: a card that goes is not noticed.
static void OnFluidError(int nLevel, const char *pszMessage, void *)
{
    fprintf(stderr, "fluidsynth: %s: %s\n", nLevel == FLUID_PANIC ? "panic" : "error", pszMessage);
    if (strstr(pszMessage, "JACK") != NULL || strstr(pszMessage, "Jack") != NULL)
        bDriverLost = true;
}

// JACK and ALSA: the driver is made again, once a second, when JACK's server
// has gone; meanwhile, and before it is back, as with the sound server.
static void PlayToDriver(void)
{
    const char *pszName = output == OUTPUT_JACK ? "the JACK server" : "the ALSA card";
    bool bWasDown = false, bToldDown = false;
    while (!bStop)
    {
        bDriverLost = false;
        fluid_audio_driver_t *pDriver = new_fluid_audio_driver2(pSettings, OnDriverBlock, NULL);
        if (pDriver == NULL)
        {
            if (!bToldDown)
                Say("Sound: %s does not answer; trying again every second", pszName);
            bToldDown = bWasDown = true;
            RenderAway(RETRY_MS);
            continue;
        }
        if (bWasDown)
            Say("Sound: %s is back; the piano plays on", pszName);
        bWasDown = bToldDown = false;
        // Running, the driver holds the server to its short blocks: after a
        // while with nothing to play, it lets go until a message comes.
        double msQuietSince = MonotonicMs();
        while (!bStop && !bDriverLost && MonotonicMs() - msQuietSince < IDLE_STREAM_MS)
        {
            WaitForStop(RETRY_MS);
            if (!Quiet())
                msQuietSince = MonotonicMs();
        }
        delete_fluid_audio_driver(pDriver);
        if (bStop)
            break;
        if (!bDriverLost)
        {
            while (!bStop && QueueEmpty())
                WaitForMessage(RETRY_MS);
            continue;
        }
        Say("Sound: %s has gone; the piano will sound again as soon as it is back", pszName);
        bWasDown = bToldDown = true;
        // What was played on it ends, reverberation and all, heard by nobody.
        fluid_synth_all_sounds_off(pSynth, -1);
        short asFrames[PERIOD_FRAMES * 2];
        for (int i = 0; i < 2 * nRate / nPeriod; i++)
            Render(asFrames);
    }
}

static void *RunOutput(void *)
{
    if (output == OUTPUT_FILE || output == OUTPUT_PULSE)
        AskRealtime(); // the drivers' own threads ask for themselves
    if (output == OUTPUT_FILE)
        RecordToFile();
    else if (output == OUTPUT_PULSE)
        PlayToPulse();
    else if (output == OUTPUT_PIPEWIRE)
        PlayToPipeWire();
    else
        PlayToDriver();
    return NULL;
}

// --- the clients -------------------------------------------------------------

static void Drop(Client *pClient, const char *pszWhy)
{
    if (MaySay())
        Say("client %d refused: %s", pClient->nId, pszWhy);
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

// The connection has ended, however: what it left sounding ends with it.
static void EndClient(Client *pClient)
{
    static MidiEvent aEnding[MIDI_CHANNELS * (MIDI_KEYS + 1)];
    int nHeld = HeldKeys(&pClient->notes);
    int n = EndingEvents(&pClient->notes, aEnding, sizeof aEnding / sizeof aEnding[0]);
    for (int i = 0; i < n; i++)
        Post(&aEnding[i], MonotonicMs());
    Say("client %d gone: ended %d notes", pClient->nId, nHeld);
    close(pClient->fd);
    pClient->state = CLIENT_FREE;
}

static void Accept(int fdListen)
{
    static int nConnections;
    int fd = accept4(fdListen, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int i = 0;
    while (i < MAX_CLIENTS && clients[i].state != CLIENT_FREE)
        i++;
    if (i == MAX_CLIENTS)
    {
        if (MaySay())
            Say("connection refused: %d clients already", MAX_CLIENTS);
        close(fd);
        return;
    }
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    // The kernel's time of each arrival: a message's delay does not depend
    // on how soon this thread wakes to read it.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof nOn);
    Client *pClient = &clients[i];
    memset(pClient, 0, sizeof *pClient);
    pClient->fd = fd;
    pClient->nId = ++nConnections;
    pClient->state = CLIENT_PROVING;
    pClient->msDeadline = NowMs() + PROOF_WAIT_MS;
    uint8_t abGreeting[WIRE_MAGIC_BYTES + WIRE_NONCE_BYTES];
    memcpy(abGreeting, WIRE_MAGIC, WIRE_MAGIC_BYTES);
    if (getrandom(pClient->abNonce, sizeof pClient->abNonce, 0) != sizeof pClient->abNonce)
    {
        Drop(pClient, "no randomness for its challenge");
        return;
    }
    memcpy(abGreeting + WIRE_MAGIC_BYTES, pClient->abNonce, WIRE_NONCE_BYTES);
    if (send(fd, abGreeting, sizeof abGreeting, MSG_NOSIGNAL) != (ssize_t)sizeof abGreeting)
        Drop(pClient, "could not be greeted");
}

static bool ProofHolds(const Client *pClient, const uint8_t *pbProof)
{
    GHmac *pHmac = g_hmac_new(G_CHECKSUM_SHA256, abKey, sizeof abKey);
    g_hmac_update(pHmac, pClient->abNonce, sizeof pClient->abNonce);
    uint8_t abWant[WIRE_PROOF_BYTES];
    gsize cbWant = sizeof abWant;
    g_hmac_get_digest(pHmac, abWant, &cbWant);
    g_hmac_unref(pHmac);
    uint8_t bDiffer = 0; // every byte looked at, whatever the first difference
    for (int i = 0; i < WIRE_PROOF_BYTES; i++)
        bDiffer |= abWant[i] ^ pbProof[i];
    return bDiffer == 0 && cbWant == sizeof abWant;
}

static const char *DecodedName(Decoded d)
{
    switch (d)
    {
    case DECODED_BAD_DATA:
        return "a data byte of 0x80 or above";
    case DECODED_BAD_WORD:
        return "more than a short message";
    case DECODED_NO_STATUS:
        return "data with no status";
    case DECODED_UNKNOWN:
        return "an unknown status";
    default:
        return "";
    }
}

static void TakeWord(Client *pClient, const uint8_t *pb, double msArrived)
{
    uint32_t dw = pb[0] | pb[1] << 8 | pb[2] << 16 | (uint32_t)pb[3] << 24;
    MidiEvent event;
    Decoded d = DecodeWord(&pClient->notes, dw, &event);
    if (d == DECODED_EVENT)
    {
        Post(&event, msArrived);
        TrackEvent(apNotes, MAX_CLIENTS, (int)(pClient - clients), &event);
    }
    else if (d != DECODED_IGNORED && MaySay())
    {
        Say("client %d: dropped 0x%08X, %s", pClient->nId, dw, DecodedName(d));
    }
}

// When what recvmsg read arrived, on CLOCK_MONOTONIC: the kernel's stamp is
// on the realtime clock. Now, where there is none or it is not to be trusted.
static double ArrivalMs(msghdr *pMessage)
{
    double msNow = MonotonicMs();
    for (cmsghdr *pc = CMSG_FIRSTHDR(pMessage); pc != NULL; pc = CMSG_NXTHDR(pMessage, pc))
    {
        if (pc->cmsg_level != SOL_SOCKET || pc->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec tsStamp, tsReal;
        memcpy(&tsStamp, CMSG_DATA(pc), sizeof tsStamp);
        clock_gettime(CLOCK_REALTIME, &tsReal);
        double msAgo =
            (tsReal.tv_sec - tsStamp.tv_sec) * 1000.0 + (tsReal.tv_nsec - tsStamp.tv_nsec) / 1e6;
        return msAgo >= 0 && msAgo < 1000 ? msNow - msAgo : msNow; // a clock set meanwhile
    }
    return msNow;
}

static void Read(Client *pClient)
{
    uint8_t ab[4096];
    iovec iov = {ab, sizeof ab};
    alignas(cmsghdr) char acControl[CMSG_SPACE(sizeof(timespec))];
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = acControl;
    message.msg_controllen = sizeof acControl;
    ssize_t cb = recvmsg(pClient->fd, &message, 0);
    double msArrived = cb > 0 ? ArrivalMs(&message) : 0;
    if (cb == 0 || (cb < 0 && errno != EAGAIN && errno != EINTR))
    {
        if (pClient->state == CLIENT_PROVING)
            Drop(pClient, "left without a proof");
        else
            EndClient(pClient);
        return;
    }
    for (ssize_t i = 0; i < cb && pClient->state != CLIENT_FREE; i++)
    {
        pClient->abIn[pClient->cbIn++] = ab[i];
        if (pClient->state == CLIENT_PROVING && pClient->cbIn == WIRE_PROOF_BYTES)
        {
            if (!ProofHolds(pClient, pClient->abIn))
            {
                Drop(pClient, "a wrong proof");
                return;
            }
            uint8_t bWelcome = WIRE_WELCOME;
            send(pClient->fd, &bWelcome, 1, MSG_NOSIGNAL);
            pClient->state = CLIENT_PLAYING;
            pClient->cbIn = 0;
            Say("client %d connected", pClient->nId);
        }
        else if (pClient->state == CLIENT_PLAYING && pClient->cbIn == WIRE_WORD_BYTES)
        {
            TakeWord(pClient, pClient->abIn, msArrived);
            pClient->cbIn = 0;
        }
    }
}

// --- start-up ----------------------------------------------------------------

static bool ReadKey(void)
{
    const char *psz = getenv("TONEBIRD_SYNTH_KEY");
    if (psz == NULL || strlen(psz) != 2 * KEY_BYTES)
        return false;
    for (int i = 0; i < KEY_BYTES; i++)
    {
        unsigned n;
        char sz[3] = {psz[2 * i], psz[2 * i + 1], 0};
        if (!g_ascii_isxdigit(sz[0]) || !g_ascii_isxdigit(sz[1]) || sscanf(sz, "%2x", &n) != 1)
            return false;
        abKey[i] = (uint8_t)n;
    }
    return true;
}

static int Listen(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn); // the same port after a restart
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 8) < 0)
    {
        Say("cannot listen on 127.0.0.1:%d: %s", nPort, strerror(errno));
        exit(1);
    }
    return fd;
}

static void OnSignal(int)
{
    bStop = true; // lock-free, so safe in a handler
}

static void Usage(void)
{
    fprintf(stderr, "usage: tonebird-synth --port N --output pipewire|pulseaudio|jack|alsa|file "
                    "[--buffer-ms MS] [--wav PATH] [--append] SOUNDFONT\n");
    exit(2);
}

int main(int argc, char **argv)
{
    int nPort = 0;
    const char *pszFont = NULL, *pszOutput = "pulseaudio";
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            nPort = atoi(argv[++i]);
        else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc)
            pszOutput = argv[++i];
        else if (strcmp(argv[i], "--wav") == 0 && i + 1 < argc)
            pszWav = argv[++i];
        else if (strcmp(argv[i], "--append") == 0)
            bAppend = true;
        else if (strcmp(argv[i], "--buffer-ms") == 0 && i + 1 < argc)
            nBufferMs = atoi(argv[++i]);
        else if (argv[i][0] != '-' && pszFont == NULL)
            pszFont = argv[i];
        else
            Usage();
    }
    if (strcmp(pszOutput, "pipewire") == 0)
        output = OUTPUT_PIPEWIRE;
    else if (strcmp(pszOutput, "pulseaudio") == 0)
        output = OUTPUT_PULSE;
    else if (strcmp(pszOutput, "alsa") == 0)
        output = OUTPUT_ALSA;
    else if (strcmp(pszOutput, "jack") == 0)
        output = OUTPUT_JACK;
    else if (strcmp(pszOutput, "file") == 0 && pszWav != NULL)
        output = OUTPUT_FILE;
    else
        Usage();
    if (nPort <= 0 || nPort > 65535 || pszFont == NULL || nBufferMs < 0 || nBufferMs > 1000)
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
    fluid_set_log_function(FLUID_ERR, OnFluidError, NULL);
    fluid_set_log_function(FLUID_PANIC, OnFluidError, NULL);
    pSettings = new_fluid_settings();
    fluid_settings_setnum(pSettings, "synth.sample-rate",
                          output == OUTPUT_JACK || output == OUTPUT_PIPEWIRE ? GRAPH_RATE : RATE);
    fluid_settings_setnum(pSettings, "synth.gain", 0.6);
    // A recording's block is 10 ms, a live output's 5 ms: ALSA buffers two of
    // them (more where asked for), a sound server's stream grows as it needs.
    nPeriod = output == OUTPUT_FILE    ? PERIOD_FRAMES
              : output == OUTPUT_PULSE ? PULSE_PERIOD_FRAMES
                                       : LIVE_PERIOD_FRAMES;
    int nPeriods = nBufferMs > 0 ? nBufferMs * RATE / 1000 / nPeriod : 2;
    fluid_settings_setint(pSettings, "audio.period-size", nPeriod);
    fluid_settings_setint(pSettings, "audio.periods", nPeriods < 2 ? 2 : nPeriods);
    fluid_settings_setstr(pSettings, "audio.driver", output == OUTPUT_JACK ? "jack" : "alsa");
    // To the system's ports: the card, or PipeWire's default output as it was.
    fluid_settings_setint(pSettings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(pSettings, "audio.jack.id", "Tonebird");

    nRate = output == OUTPUT_JACK || output == OUTPUT_PIPEWIRE ? GRAPH_RATE : RATE;
    if (output == OUTPUT_PIPEWIRE)
        pw_init(NULL, NULL);
    fluid_synth_t *pMade = new_fluid_synth(pSettings);
    if (pMade == NULL || fluid_synth_sfload(pMade, pszFont, 1) == FLUID_FAILED)
    {
        Say("cannot load the sound font %s", pszFont);
        return 1;
    }
    pSynth = pMade;
    for (int i = 0; i < MAX_CLIENTS; i++)
        apNotes[i] = &clients[i].notes;
    int fdListen = Listen(nPort);
    pthread_t thOutput;
    pthread_create(&thOutput, NULL, RunOutput, NULL);
    Say("listening on 127.0.0.1:%d", nPort);

    while (!bStop)
    {
        pollfd afd[MAX_CLIENTS + 1];
        Client *apPolled[MAX_CLIENTS + 1];
        int n = 0;
        afd[n++] = {fdListen, POLLIN, 0};
        double msNext = NowMs() + 1000;
        for (Client &client : clients)
        {
            if (client.state == CLIENT_FREE)
                continue;
            if (client.state == CLIENT_PROVING && client.msDeadline < msNext)
                msNext = client.msDeadline;
            apPolled[n] = &client;
            afd[n++] = {client.fd, POLLIN, 0};
        }
        int msWait = (int)(msNext - NowMs());
        if (poll(afd, n, msWait > 0 ? msWait + 1 : 0) < 0 && errno != EINTR)
            break;
        for (int i = 1; i < n; i++)
            if (afd[i].revents & (POLLIN | POLLHUP | POLLERR))
                Read(apPolled[i]);
        if (afd[0].revents & POLLIN)
            Accept(fdListen);
        double msNow = NowMs();
        for (Client &client : clients)
            if (client.state == CLIENT_PROVING && client.msDeadline <= msNow)
                Drop(&client, "no proof in time");
    }

    for (Client &client : clients)
        if (client.state == CLIENT_PLAYING)
            EndClient(&client);
    pthread_join(thOutput, NULL);
    delete_fluid_synth(pSynth);
    delete_fluid_settings(pSettings);
    return 0;
}
