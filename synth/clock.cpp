// The host's clock. Everything the host times is on CLOCK_MONOTONIC: the
// messages' arrival, the blocks' time, deadlines, rests and waits, because
// PipeWire times its graph's cycles on it (pw_time.now) and the kernel sleeps
// and waits on it. The one exception is the stamp at the head of each line
// of the log, on CLOCK_MONOTONIC_RAW: the device's log and Wine's are
// stamped on that clock, and the two logs are read side by side.
#include <time.h>

#include "synth/host.h"

double MonotonicMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double LogStampMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// What this thread has run, not the time that passed: a render that the
// scheduler interrupts did not itself take long.
double ThreadCpuMs(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void ClockNow(timespec *pts)
{
    clock_gettime(CLOCK_MONOTONIC, pts);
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

void InitClockCondition(pthread_cond_t *pcv)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(pcv, &attr);
    pthread_condattr_destroy(&attr);
}
