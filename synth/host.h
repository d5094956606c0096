// tonebird-synth's rooms and what they share. The start-up (main.cpp) reads
// the settings and makes the synthesizer before any thread starts; the
// clients (clients.cpp) take what the devices send on the main thread and
// post it to the timed queue (queue.cpp), whose messages the output's thread
// renders (render.cpp), all on one clock (clock.cpp); each output (out_*.cpp)
// is listed once in the table (outputs.cpp), and one supervisor drives the
// chosen one's life (supervise.cpp).
#ifndef TONEBIRD_HOST_H
#define TONEBIRD_HOST_H

#include <fluidsynth.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "synth/notes.h"

#define RATE               44100 // a recording's, PulseAudio's and ALSA's
#define GRAPH_RATE         48000 // PipeWire's and JACK's: no resampling on the way
#define PERIOD_FRAMES      441   // 10 ms: a recording's block, and the largest of any
#define LIVE_PERIOD_FRAMES 220   // 5 ms: an ALSA card's, and the pace of a server's absence
#define RETRY_MS           1000

// --- the clock (clock.cpp) -----------------------------------------------------

// The host's one clock, CLOCK_MONOTONIC, that everything it times is on.
double MonotonicMs(void);
void ClockNow(timespec *pts);
double ThreadCpuMs(void); // this thread's own running time
// How long the scheduler has kept this thread waiting to run, in all, read
// from the file that OpenThreadWaits opened on it; -1 where the system does
// not say.
int OpenThreadWaits(void);
double ThreadWaitedMs(int fd);
void AddNs(timespec *pts, long ns);
void SleepUntil(timespec *pts, long nsStep);  // *pts moved on by nsStep, then slept until
void InitClockCondition(pthread_cond_t *pcv); // a condition whose waits end on the clock
// The log's stamps alone: CLOCK_MONOTONIC_RAW, the clock of the device's log.
double LogStampMs(void);

// --- the log (log.cpp) ---------------------------------------------------------

void Say(const char *pszFormat, ...);
// The line that tells the user the delay from key to sound.
void SayDelay(const char *pszWhat, double ms);
// What a flood of lines may come from, each kind with a limit of its own:
// refusals, bad input and the synthesizer's warnings; connections made and
// ended, which a client connecting again and again would repeat.
enum Said
{
    SAID_REFUSALS,
    SAID_CONNECTIONS,
    SAID_KINDS
};
// Whether a line of the kind may be said now.
bool MaySayOf(Said said);
// Whether a line caused by strangers or broken clients may be said now.
bool MaySay(void);
// A miss that the user is not told of again (the same spell, a stall told
// already): a line that begins "missed: ", for whoever reads the log, one
// each MISSED_LINE_MS at most, since a busy spell misses every cycle.
#define MISSED_LINE_MS 250
void SayMissed(const char *pszFormat, ...);

// --- the start-up (main.cpp) ---------------------------------------------------

extern std::atomic<bool> bStop;
extern std::atomic<bool> bFailed; // the output cannot play at all: the host stops, with 1

// --- the timed queue (queue.cpp) -----------------------------------------------

void InitQueue(void); // before any thread starts
// From the clients' thread: played at its time of arrival on the host's
// clock; waits while the queue is full.
void Post(const MidiEvent *pEvent, double msArrived);
// The messages that the clients may post now: a bound on what waits to play,
// well within the queue's size.
int QueueRoom(void);
bool QueueEmpty(void);
// The next message, where it arrived by msEnd: taken from the queue.
bool TakeDue(double msEnd, MidiEvent *pEvent, double *pmsArrived);
void WaitForMessage(int ms); // or ms, or the end

// --- rendering (render.cpp) ----------------------------------------------------

extern fluid_synth_t *pSynth; // made, with its sound font, before any thread starts
extern int nRate, nPeriod;    // the output's, set before the synthesizer is made

// Where the rendered frames go: interleaved 16-bit or float frames, or the
// float buffers of an audio driver's callback.
struct Target
{
    short *psFrames;
    float *pfFrames;
    int nOut;
    float **ppfOut;
};

// One block of nFrames for the time up to msEnd, or up to now; the messages
// of the block's time play at their place in it.
void RenderBlockTo(const Target *pTarget, int nFrames, double msEnd);
void RenderBlock(const Target *pTarget, int nFrames);
// What the blocks since the last time cost to render (the 99th percentile and
// the worst, beside a block's length), said in the log; then counts afresh.
void SayRenderCost(void);
void Render(short *psFrames); // one period, 16-bit stereo
// Plays on in silence for ms, at the clock's pace: what is played meanwhile
// is heard by nobody and does not wait to sound later.
void RenderAway(int ms);
// The clock's pace, a period at a time.
long PeriodNs(void);
// Ends what sounds, reverberation and all, rendered at once and heard by nobody.
void RenderSilence(void);
// Nothing sounds and nothing is waiting.
bool Quiet(void);
bool Sounding(void);     // as of the last block rendered
bool MakeRealtime(void); // this thread, where the system grants it
void AskRealtime(void);  // and says what it got

// --- the outputs (outputs.cpp, out_*.cpp, supervise.cpp) -----------------------

// What the command line tells the outputs, given to the chosen one's settings.
struct OutputSettings
{
    const char *pszWav; // a recording's path
    bool bAppend;       // a recording goes on where the last run's ended
    int nBufferMs;      // the output's buffer asked for; 0 for its own choice
};

// Why an output's run ended.
enum Ended
{
    ENDED_STOP, // the host is stopping
    ENDED_IDLE, // nothing played for a while: it may let go until a message comes
    ENDED_LOST  // its server went, with the reason where there is one
};

// An output, as FluidSynth's audio drivers are: each in a file of its own
// (out_*.cpp) with its state there, and one lifecycle that the supervisor
// drives for all: settings, then open, run until ended, close, again.
struct Output
{
    const char *pszArg;   // as --output names it
    const char *pszName;  // as the host's lines for the user name it
    const char *pszWhose; // as the launcher's "Sound: to ... output." names it
    int nRate, nPeriod;
    bool bAskRealtime; // the output's thread is ours, not its library's
    // Its server may go and come back: the host plays on in silence and
    // tries again. Otherwise an output that does not open cannot play at
    // all, and the host stops, with 1.
    bool bLive;
    // Whether its server is here, cheaply, for --output auto; NULL for one
    // that plays only where named.
    bool (*pfnHere)(void);
    // Keeps what it needs of the settings, at the start; false where they
    // lack it.
    bool (*pfnSettings)(const OutputSettings *pSettings);
    // FluidSynth's settings, before the synthesizer is made; may be NULL.
    void (*pfnSynthSettings)(fluid_settings_t *pSettings);
    bool (*pfnOpen)(const char **ppszWhy);           // false, with why, where it does not open
    Ended (*pfnRunUntilEnded)(const char **ppszWhy); // plays until it ends, and why
    void (*pfnClose)(void);
    // Where an idle output is paused rather than closed: its pause and
    // resume; may be NULL.
    void (*pfnPause)(bool bPaused);
};

// Every output, in order of preference for --output auto; NULL ends it.
extern const Output *const apOutputs[];
const Output *FindOutput(const char *pszArg);
// The first that is here, or NULL.
const Output *ChooseOutput(void);
void Supervise(const Output *pOutput);

// For the outputs' looks (probes.cpp): whether a server listens on the Unix
// socket at pszPath; a path in the user's runtime folder ($XDG_RUNTIME_DIR);
// whether the kernel's list of sound cards at pszPath names one.
bool SocketAnswers(const char *pszPath);
void RuntimePath(const char *pszName, char *pszPath, int cchPath);
bool CardsListed(const char *pszPath);

// A minute's rest keeps the output ready, so that the next key sounds as
// soon as any other: this host's wait, unless started with another (--idle-ms).
#define IDLE_STREAM_MS 60000
extern int nIdleStreamMs;
// Whether the output has been quiet for nIdleStreamMs; *pmsQuietSince is
// the run's own book of it.
bool Idle(double *pmsQuietSince);

// --- the clients (clients.cpp) -------------------------------------------------

bool ReadKey(void);              // the launcher's secret, from TONEBIRD_SYNTH_KEY
int Listen(int nPort);           // 127.0.0.1 only
void ServeClients(int fdListen); // until the host stops
void EndClients(void);

#endif
