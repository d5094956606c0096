// The timed queue and rendering. Every message is stamped as it arrives and
// played one block later, at its own place within the block: each note
// reaches the sound after the same delay, not at whichever block boundary
// comes next.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "synth/host.h"
#include "synth/timing.h"

struct Timed
{
    double ms; // CLOCK_MONOTONIC
    MidiEvent event;
};

#define QUEUE_SIZE 4096

fluid_synth_t *pSynth;
std::atomic<bool> bStop;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may store it");
int nRate = RATE, nPeriod = PERIOD_FRAMES;

static Timed aQueue[QUEUE_SIZE];
static int iQueueHead, iQueueTail;
static pthread_mutex_t mxQueue = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cvQueue = PTHREAD_COND_INITIALIZER;

double MonotonicMs(void)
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

void Post(const MidiEvent *pEvent, double msArrived)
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

bool QueueEmpty(void)
{
    pthread_mutex_lock(&mxQueue);
    bool bEmpty = iQueueHead == iQueueTail;
    pthread_mutex_unlock(&mxQueue);
    return bEmpty;
}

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

// Renders one block of nFrames for the time up to msEnd: the messages that
// arrived in the block's time play at their place in it.
void RenderBlockTo(const Target *pTarget, int nFrames, double msEnd)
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
void RenderBlock(const Target *pTarget, int nFrames)
{
    RenderBlockTo(pTarget, nFrames, MonotonicMs());
}

// Nothing sounds and nothing is waiting: the output may rest.
bool Quiet(void)
{
    return fluid_synth_get_active_voice_count(pSynth) == 0 && QueueEmpty();
}

// Waits for a message, or ms, or the end.
void WaitForMessage(int ms)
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

bool Sounding(void)
{
    return fluid_synth_get_active_voice_count(pSynth) > 0;
}

void Render(short *psFrames)
{
    Target target = {psFrames, NULL, 2, NULL};
    RenderBlock(&target, nPeriod);
}

void AddNs(timespec *pts, long ns)
{
    pts->tv_nsec += ns;
    while (pts->tv_nsec >= 1000000000L)
    {
        pts->tv_nsec -= 1000000000L;
        pts->tv_sec++;
    }
}

void SleepUntil(timespec *pts, long nsStep)
{
    AddNs(pts, nsStep);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, pts, NULL);
}

long PeriodNs(void)
{
    return (long)nPeriod * 1000000000L / nRate;
}

void RenderAway(int ms)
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

void RenderSilence(void)
{
    fluid_synth_all_sounds_off(pSynth, -1);
    short asFrames[PERIOD_FRAMES * 2];
    for (int i = 0; i < 2 * nRate / nPeriod; i++)
        Render(asFrames);
}

// The audio thread asks for realtime scheduling where the system grants it
// (root, or the audio group's limits), and goes on without it elsewhere.
bool MakeRealtime(void)
{
    sched_param param = {};
    param.sched_priority = 20;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void AskRealtime(void)
{
    if (MakeRealtime())
        Say("audio thread: realtime");
    else
        Say("audio thread: no realtime scheduling here (%s)", strerror(errno));
}
