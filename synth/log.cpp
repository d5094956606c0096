// The host's log, on stderr: each line begins with the time in ms on the
// clock of the device's log (LogStampMs); the lines for the user begin with
// "Sound:".
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include "synth/host.h"

#define LOG_BURST     20 // refusals and bad input: lines at most in each LOG_WINDOW_MS
#define LOG_WINDOW_MS 60000

static pthread_mutex_t mxLog = PTHREAD_MUTEX_INITIALIZER;

// One line, its stamp and prefix first; with mxLog held.
static void WriteLine(const char *pszPrefix, const char *pszFormat, va_list args)
{
    fprintf(stderr, "%.3f %s", LogStampMs(), pszPrefix);
    vfprintf(stderr, pszFormat, args);
    fputc('\n', stderr);
    fflush(stderr);
}

void Say(const char *pszFormat, ...)
{
    pthread_mutex_lock(&mxLog);
    va_list args;
    va_start(args, pszFormat);
    WriteLine("", pszFormat, args);
    va_end(args);
    pthread_mutex_unlock(&mxLog);
}

void SayMissed(const char *pszFormat, ...)
{
    static double msSaid = -1e9;
    pthread_mutex_lock(&mxLog);
    double ms = MonotonicMs();
    if (ms - msSaid >= MISSED_LINE_MS)
    {
        msSaid = ms;
        va_list args;
        va_start(args, pszFormat);
        WriteLine("missed: ", pszFormat, args);
        va_end(args);
    }
    pthread_mutex_unlock(&mxLog);
}

void SayDelay(const char *pszWhat, double ms)
{
    Say("Sound: %s, about %.0f ms from key to sound%s", pszWhat, ms,
        ms > 60 ? " (a Bluetooth or network output adds that much)" : "");
}

// What strangers, broken clients and floods cause is logged, but a flood of
// it is not: a burst of lines, then how many more there were. From any thread.
static struct
{
    double msWindow;
    int nLines, nUnsaid;
} aLimits[SAID_KINDS];

static const char *const apszUnsaid[SAID_KINDS] = {
    "refusals, dropped messages and synthesizer warnings",
    "connections made and ended",
};

static pthread_mutex_t mxLimit = PTHREAD_MUTEX_INITIALIZER;

bool MaySayOf(Said said)
{
    pthread_mutex_lock(&mxLimit);
    bool bMay = true;
    double ms = MonotonicMs();
    auto &limit = aLimits[said];
    if (ms - limit.msWindow >= LOG_WINDOW_MS)
    {
        if (limit.nUnsaid > 0)
            Say("(%d more %s not shown)", limit.nUnsaid, apszUnsaid[said]);
        limit.msWindow = ms;
        limit.nLines = limit.nUnsaid = 0;
    }
    if (limit.nLines < LOG_BURST)
        limit.nLines++;
    else
    {
        limit.nUnsaid++;
        bMay = false;
    }
    pthread_mutex_unlock(&mxLimit);
    return bMay;
}

bool MaySay(void)
{
    return MaySayOf(SAID_REFUSALS);
}
