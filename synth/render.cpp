// Rendering: the synthesizer's blocks, each with the messages of its time
// from the timed queue (queue.cpp). Every message is stamped as it arrives and
// played one block later, at its own place within the block: each note
// reaches the sound after the same delay, not at whichever block boundary
// comes next.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include "synth/host.h"
#include "synth/timing.h"

// Played in one block at most: FluidSynth takes what it is told into a
// bounded buffer of its own, emptied as it renders, and a flood of messages
// at one frame would overflow it. The rest play in the next block.
#define BLOCK_EVENTS_MAX 32

fluid_synth_t *pSynth;
int nRate = RATE, nPeriod = PERIOD_FRAMES;

// The voices that sounded after the last block, kept by the audio thread:
// the other threads ask it, not the synthesizer, whose lock the audio thread
// would wait for.
static std::atomic<int> nVoices;

// A block's render time, in RENDER_BIN_US steps; the last bin holds the rest.
#define RENDER_BIN_US 10
#define RENDER_BINS   2000
static std::atomic<unsigned> anRenderBins[RENDER_BINS];
static std::atomic<unsigned> nRenderWorstUs;
static std::atomic<int> nLastFrames;

// The controllers that a reset of all controllers leaves as they are, and
// what a new synthesizer's channel has for them.
static const struct
{
    uint8_t bControl, bValue;
} aKeptControls[] = {
    {0, 0},   {32, 0},  {7, 100}, {39, 0},  {8, 64},  {40, 0},  {10, 64}, {42, 0},
    {70, 64}, {71, 64}, {72, 64}, {73, 64}, {74, 64}, {75, 64}, {76, 64}, {77, 64},
    {78, 64}, {79, 64}, {91, 0},  {92, 0},  {93, 0},  {94, 0},  {95, 0},
};

// A channel as a new client finds it, whatever the last one told it: what
// would outlive the client that set it (a release time of minutes, a bend
// range, an NRPN half selected) goes with it. The program stays.
// Each change reaches every voice of the channel through FluidSynth's own
// bounded queue of voice events: the kept controllers are set only where
// they differ, and the NRPN offsets only where data entry came, so that the
// end of a client whose notes still ring cannot overflow it (and lose, with
// the rest, the release of a voice, which would then sound on for ever).
static bool abDataEntered[16]; // data entry, or its increments, came on the channel

static void SetControl(int nChannel, int nControl, int nValue)
{
    int nNow = -1;
    if (fluid_synth_get_cc(pSynth, nChannel, nControl, &nNow) != FLUID_OK || nNow != nValue)
        fluid_synth_cc(pSynth, nChannel, nControl, nValue);
}

static void ResetChannel(int nChannel)
{
    fluid_synth_cc(pSynth, nChannel, 68, 0); // legato off: the channel plays each key again
    // Selects no RPN, and no NRPN either, so that data entry sets nothing:
    // sent whatever the channel's values say, which do not follow a selection.
    fluid_synth_cc(pSynth, nChannel, 99, 127);
    fluid_synth_cc(pSynth, nChannel, 101, 127);
    fluid_synth_cc(pSynth, nChannel, 100, 127);
    fluid_synth_cc(pSynth, nChannel, 121, 0); // the pedals, bend, pressure, modulation
    for (const auto &kept : aKeptControls)
        SetControl(nChannel, kept.bControl, kept.bValue);
    int nSens = 0;
    if (fluid_synth_get_pitch_wheel_sens(pSynth, nChannel, &nSens) != FLUID_OK || nSens != 2)
        fluid_synth_pitch_wheel_sens(pSynth, nChannel, 2);
    fluid_synth_deactivate_tuning(pSynth, nChannel, 0);
    // The NRPN offsets, of the voices still sounding too: their release is
    // the sound font's again. Only where data entry came since the last
    // reset: otherwise there are none, and the voices need none of it.
    if (abDataEntered[nChannel])
        for (int nGen = 0; nGen < GEN_LAST; nGen++)
            fluid_synth_set_gen(pSynth, nChannel, nGen, 0.0f);
    abDataEntered[nChannel] = false;
}

static void Play(const MidiEvent *pEvent)
{
    if (pEvent->bStatus == EVENT_RESET_CHANNEL)
    {
        ResetChannel(pEvent->bData1);
        return;
    }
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
        if (n1 == 6 || n1 == 38 || n1 == 96 || n1 == 97)
            abDataEntered[nChannel] = true;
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
    double msStart = MonotonicMs();
    int iDone = 0;
    for (int nPlayed = 0; nPlayed < BLOCK_EVENTS_MAX; nPlayed++)
    {
        MidiEvent event;
        double msArrived;
        if (!TakeDue(msEnd, &event, &msArrived))
            break;
        int iAt = FrameInBlock(msArrived, msEnd, nFrames, nRate, iDone);
        RenderRange(pTarget, iDone, iAt);
        iDone = iAt;
        Play(&event);
    }
    RenderRange(pTarget, iDone, nFrames);
    nVoices.store(fluid_synth_get_active_voice_count(pSynth), std::memory_order_relaxed);
    unsigned nUs = (unsigned)((MonotonicMs() - msStart) * 1000.0);
    unsigned iBin = nUs / RENDER_BIN_US;
    anRenderBins[iBin < RENDER_BINS ? iBin : RENDER_BINS - 1].fetch_add(1,
                                                                        std::memory_order_relaxed);
    if (nUs > nRenderWorstUs.load(std::memory_order_relaxed))
        nRenderWorstUs.store(nUs, std::memory_order_relaxed);
    nLastFrames.store(nFrames, std::memory_order_relaxed);
}

void SayRenderCost(void)
{
    unsigned anCounts[RENDER_BINS], nBlocks = 0;
    for (int i = 0; i < RENDER_BINS; i++)
        nBlocks += anCounts[i] = anRenderBins[i].exchange(0, std::memory_order_relaxed);
    unsigned nWorstUs = nRenderWorstUs.exchange(0, std::memory_order_relaxed);
    if (nBlocks == 0)
        return;
    unsigned nBelow = 0, i99 = 0;
    while (i99 < RENDER_BINS && (nBelow += anCounts[i99]) * 100ull < nBlocks * 99ull)
        i99++;
    Say("render: %u blocks, 99%% within %.2f ms, the worst %.2f ms, of a %.2f ms block", nBlocks,
        (i99 + 1) * RENDER_BIN_US / 1000.0, nWorstUs / 1000.0,
        nLastFrames.load(std::memory_order_relaxed) * 1000.0 / nRate);
}

// One block, up to now.
void RenderBlock(const Target *pTarget, int nFrames)
{
    RenderBlockTo(pTarget, nFrames, MonotonicMs());
}

// Nothing sounds and nothing is waiting: the output may rest.
bool Quiet(void)
{
    return !Sounding() && QueueEmpty();
}

bool Sounding(void)
{
    return nVoices.load(std::memory_order_relaxed) > 0;
}

void Render(short *psFrames)
{
    Target target = {psFrames, NULL, 2, NULL};
    RenderBlock(&target, nPeriod);
}

long PeriodNs(void)
{
    return (long)nPeriod * 1000000000L / nRate;
}

void RenderAway(int ms)
{
    short asFrames[PERIOD_FRAMES * 2];
    timespec ts;
    ClockNow(&ts);
    for (long i = 0; i < ms * 1000000L / PeriodNs() && !bStop; i++)
    {
        Render(asFrames);
        SleepUntil(&ts, PeriodNs());
    }
}

void RenderSilence(void)
{
    fluid_synth_all_sounds_off(pSynth, -1); // no stream plays meanwhile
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
