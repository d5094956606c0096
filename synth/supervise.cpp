// The life of an output, the same for every one: open, run until ended,
// close, and again until the host stops. A recording that cannot be opened
// stops the host. A live output's server may go away (restarted, updated)
// and come back. Meanwhile the synthesizer and its programs stay, the server
// is tried again once a second and the host plays on in silence at the
// clock's pace; whatever sounds when it is back was played while it was
// away, and ends unheard. After a while with nothing to play, the output
// lets go of the server until a message comes: closed, or paused where the
// output can pause.
#include "synth/host.h"

int nIdleStreamMs = IDLE_STREAM_MS;

bool Idle(double *pmsQuietSince)
{
    if (!Quiet())
    {
        *pmsQuietSince = MonotonicMs();
        return false;
    }
    return MonotonicMs() - *pmsQuietSince > nIdleStreamMs;
}

static void WaitForAMessage(void)
{
    SayRenderCost();
    Say("output: resting until a message comes");
    while (!bStop && QueueEmpty())
        WaitForMessage(RETRY_MS);
}

void Supervise(const Output *pOutput)
{
    bool bDown = false, bToldDown = false;
    while (!bStop)
    {
        const char *pszWhy = NULL;
        if (bDown && Sounding())
            RenderSilence();
        if (!pOutput->pfnOpen(&pszWhy))
        {
            if (!pOutput->bLive)
            {
                Say("Sound: %s", pszWhy);
                bFailed = true; // it cannot play at all
                bStop = true;
                pOutput->pfnClose();
                return;
            }
            if (!bToldDown)
                Say("Sound: %s %s; trying again every second", pOutput->pszName,
                    pszWhy != NULL ? pszWhy : "does not answer");
            bToldDown = bDown = true;
            pOutput->pfnClose();
            RenderAway(RETRY_MS);
            continue;
        }
        if (bDown)
            Say("Sound: %s is back; the piano plays on", pOutput->pszName);
        bDown = bToldDown = false;
        Ended ended;
        while ((ended = pOutput->pfnRunUntilEnded(&pszWhy)) == ENDED_IDLE &&
               pOutput->pfnPause != NULL)
        {
            pOutput->pfnPause(true);
            WaitForAMessage();
            pOutput->pfnPause(false);
        }
        if (ended == ENDED_LOST)
        {
            Say("Sound: %s has gone%s%s; the piano will sound again as soon as it is back",
                pOutput->pszName, pszWhy != NULL ? " " : "", pszWhy != NULL ? pszWhy : "");
            bDown = bToldDown = true;
        }
        pOutput->pfnClose();
        if (ended == ENDED_IDLE)
            WaitForAMessage();
    }
    if (pOutput->bLive)
        SayRenderCost();
}
