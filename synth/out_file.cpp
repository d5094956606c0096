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

// The recording's settings, and its file while it records.
static struct
{
    const char *pszWav;
    bool bAppend;
    FILE *pf;
    long cbWritten;
    timespec ts; // the clock's time that the file has reached
} recording;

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
        open(recording.pszWav,
             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (recording.bAppend ? 0 : O_TRUNC), 0600);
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

static bool FileSettings(const OutputSettings *pSettings)
{
    recording.pszWav = pSettings->pszWav;
    recording.bAppend = pSettings->bAppend;
    return recording.pszWav != NULL;
}

static char szWhy[4200];

// A host that records nothing is of no use: where the file cannot be
// written, the host stops.
static bool OpenFile(const char **ppszWhy)
{
    recording.pf = OpenRecording();
    if (recording.pf == NULL)
    {
        snprintf(szWhy, sizeof szWhy, "cannot write the recording %s: %s", recording.pszWav,
                 strerror(errno));
        *ppszWhy = szWhy;
        return false;
    }
    Say("recording %s", recording.pszWav);
    recording.cbWritten = ftell(recording.pf);
    ClockNow(&recording.ts);
    return true;
}

// Until the host stops: a recording has no server to lose, and rests in
// the file's own way, as a hole.
static Ended RecordUntilStopped(const char **)
{
    FILE *pf = recording.pf;
    short asFrames[PERIOD_FRAMES * 2];
    long cbPeriod = (long)sizeof(short) * 2 * nPeriod;
    double msQuietSince = MonotonicMs();
    bool bFull = false, bResting = false;
    while (!bStop)
    {
        if ((unsigned long)(recording.cbWritten + cbPeriod) > WAV_MAX_BYTES && !bFull)
        {
            Say("Sound: the recording %s is as long as a WAV file can be; it ends here, and "
                "the piano plays on unrecorded",
                recording.pszWav);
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
            SkipSilenceTo(pf, &recording.cbWritten, &recording.ts);
            continue;
        }
        Render(asFrames);
        if (!bFull)
        {
            fwrite(asFrames, (size_t)cbPeriod, 1, pf);
            fflush(pf);
            recording.cbWritten += cbPeriod;
        }
        SleepUntil(&recording.ts, PeriodNs());
    }
    return ENDED_STOP;
}

// The file ends at the stop, its sizes written.
static void CloseFile(void)
{
    if (recording.pf == NULL)
        return;
    if (Quiet())
        SkipSilenceTo(recording.pf, &recording.cbWritten, &recording.ts);
    long cbWritten = recording.cbWritten;
    WriteWavHeader(recording.pf, cbWritten > 44 ? (uint32_t)(cbWritten - 44) : 0);
    fclose(recording.pf);
    recording.pf = NULL;
}

static Output FileOutput(void)
{
    Output output = {};
    output.pszArg = "file";
    output.pszName = "the recording";
    output.pszWhose = "the recording's";
    output.nRate = RATE;
    output.nPeriod = PERIOD_FRAMES;
    output.bAskRealtime = true;
    output.bLive = false;
    output.pfnHere = NULL; // only where named, with --wav
    output.pfnSettings = FileSettings;
    output.pfnSynthSettings = NULL;
    output.pfnOpen = OpenFile;
    output.pfnRunUntilEnded = RecordUntilStopped;
    output.pfnClose = CloseFile;
    output.pfnPause = NULL;
    return output;
}

extern const Output outputFile = FileOutput();
