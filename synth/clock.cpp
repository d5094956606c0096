// The host's clock. Everything the host times is on CLOCK_MONOTONIC: the
// messages' arrival, the blocks' time, deadlines, rests and waits, because
// PipeWire times its graph's cycles on it (pw_time.now) and the kernel sleeps
// and waits on it. The one exception is the stamp at the head of each line
// of the log, on CLOCK_MONOTONIC_RAW: the device's log and Wine's are
// stamped on that clock, and the two logs are read side by side. And what
// the scheduler kept a thread waiting: a thread that was ready to run and
// did not was late of its own machine's doing.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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

int OpenThreadWaits(void)
{
    return open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
}

double ThreadWaitedMs(int fd)
{
    char sz[96];
    ssize_t cb = fd < 0 ? -1 : pread(fd, sz, sizeof sz - 1, 0);
    if (cb <= 0)
        return -1;
    sz[cb] = '\0';
    char *psz = NULL;
    strtoull(sz, &psz, 10); // the time it ran; then the time it waited, in ns
    return strtoull(psz, NULL, 10) / 1e6;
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
