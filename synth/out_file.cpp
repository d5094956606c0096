// A recording: a WAV file written in real time, one period for each period
// of the clock, so that a second of the recording is a second of the clock
// and a reader sees it as it grows. Its silences take no room on the disk:
// a rest is a hole in the file, which reads as zeros.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "synth/host.h"

#define IDLE_RECORDING_MS 3000 // silent this long (reverberation over), a recording rests
// A WAV file's sizes are 32-bit: the recording ends before they would wrap
// (some 6.7 hours at 44.1 kHz).
#define WAV_MAX_BYTES 0xFFF00000u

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

// Where the file reaches the clock's time: a hole up to it, from what was
// written last.
static void SkipSilenceTo(FILE *pf, long *pcbWritten, timespec *pts)
{
    timespec tsNow;
    ClockNow(&tsNow);
    long cbPeriod = (long)sizeof(short) * 2 * nPeriod;
    while (pts->tv_sec < tsNow.tv_sec ||
           (pts->tv_sec == tsNow.tv_sec && pts->tv_nsec < tsNow.tv_nsec))
    {
        if ((unsigned long)(*pcbWritten + cbPeriod) <= WAV_MAX_BYTES)
            *pcbWritten += cbPeriod;
        AddNs(pts, PeriodNs());
    }
    fflush(pf);
    if (ftruncate(fileno(pf), *pcbWritten) == 0)
        fseek(pf, *pcbWritten, SEEK_SET);
}

// The recording's file, only its user's to read, never through a link that
// another program put in its place.
static FILE *OpenRecording(void)
{
    int fd =
        open(pszWav, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bAppend ? 0 : O_TRUNC), 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) // a fifo would stall the clock
    {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    FILE *pf = fd >= 0 ? fdopen(fd, "r+b") : NULL;
    if (pf == NULL)
        return NULL;
    fseek(pf, 0, SEEK_END);
    if (ftell(pf) < 44)
        WriteWavHeader(pf, 0);
    return pf;
}

static void RecordToFile(void)
{
    FILE *pf = OpenRecording();
    if (pf == NULL)
    {
        Say("Sound: cannot write the recording %s: %s", pszWav, strerror(errno));
        bFailed = true; // a host that records nothing is of no use
        bStop = true;
        return;
    }
    Say("recording %s", pszWav);
    short asFrames[PERIOD_FRAMES * 2];
    long cbWritten = ftell(pf), cbPeriod = (long)sizeof(short) * 2 * nPeriod;
    timespec ts;
    ClockNow(&ts);
    double msQuietSince = MonotonicMs();
    bool bFull = false, bResting = false;
    while (!bStop)
    {
        if ((unsigned long)(cbWritten + cbPeriod) > WAV_MAX_BYTES && !bFull)
        {
            Say("Sound: the recording %s is as long as a WAV file can be; it ends here, and "
                "the piano plays on unrecorded",
                pszWav);
            bFull = true;
        }
        if (!Quiet())
        {
            msQuietSince = MonotonicMs();
            bResting = false;
        }
        else if (MonotonicMs() - msQuietSince > IDLE_RECORDING_MS)
        {
            if (!bResting)
                Say("recording: resting until a message comes");
            bResting = true;
            WaitForMessage(1000);
            SkipSilenceTo(pf, &cbWritten, &ts);
            continue;
        }
        Render(asFrames);
        if (!bFull)
        {
            fwrite(asFrames, (size_t)cbPeriod, 1, pf);
            fflush(pf);
            cbWritten += cbPeriod;
        }
        SleepUntil(&ts, PeriodNs());
    }
    if (Quiet())
        SkipSilenceTo(pf, &cbWritten, &ts); // the file ends at the stop
    WriteWavHeader(pf, cbWritten > 44 ? (uint32_t)(cbWritten - 44) : 0);
    fclose(pf);
}

extern const Output outputFile = {
    "file", "the recording", RATE, PERIOD_FRAMES, true, NULL, RecordToFile, NULL, NULL, NULL, NULL,
};
