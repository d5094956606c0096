/*
 * Places arrivals within a block, and steps an output's size up on repeated misses and down after
 * calm. Size carries all state between calls: StartSize fills it, and Grow's changes to nMin and
 * msCalmSince hold Shrink back.
 */
#include "synth/timing.h"

int nCalmMs = CALM_MS, nFloorMs = FLOOR_MS;

int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom)
{
    double msBlock = nFrames * 1000.0 / nRate;
    // With 441 frames at 44100 Hz and msEnd 100, an arrival at 95 gives frame 220; one at 100
    // gives 441, cut to 440 below.
    int iAt = (int)((msArrived - (msEnd - msBlock)) * nRate / 1000.0);
    return iAt < iFrom ? iFrom : iAt >= nFrames ? nFrames - 1 : iAt;
}

Size StartSize(int n, int nCeiling, int nMax, int nPercent, double msNow)
{
    // Backdated growth and miss times let the first miss count at once, as a new spell.
    Size size = {n,
                 n,
                 nCeiling < n ? n : nCeiling,
                 nMax,
                 nPercent,
                 n,
                 msNow - GROW_SETTLE_MS,
                 msNow,
                 msNow - MISS_SPELL_MS - 1};
    return size;
}

Missed Grow(Size *pSize, double msNow, bool bSlowRender)
{
    pSize->msCalmSince = msNow;
    if (msNow - pSize->msGrown < GROW_SETTLE_MS || msNow - pSize->msMissed < MISS_APART_MS)
        return MISSED_AGAIN;
    if (msNow - pSize->msMissed > MISS_SPELL_MS)
    {
        pSize->msMissed = msNow;
        return MISSED_COUNTED;
    }
    int nTop = bSlowRender ? pSize->nMax : pSize->nCeiling;
    if (pSize->n >= nTop)
    {
        pSize->msMissed = msNow; // and the next miss within the spell says so again
        return MISSED_CEILING;
    }
    int nGrown = pSize->n + pSize->n * pSize->nPercent / 100;
    pSize->n = pSize->nMin = nGrown > nTop ? nTop : nGrown;
    pSize->msGrown = msNow;
    pSize->msMissed = msNow - MISS_SPELL_MS - 1; // a new spell
    return MISSED_GREW;
}

bool Shrink(Size *pSize, double msNow)
{
    double msCalm = msNow - pSize->msCalmSince;
    // Growth set nMin to n, so no step down passes until this lowers it; later steps need only
    // nCalmMs.
    if (msCalm >= nFloorMs)
        pSize->nMin = pSize->nStart;
    if (pSize->n <= pSize->nMin || msCalm < nCalmMs)
        return false;
    int nShrunk = pSize->n * 100 / (100 + pSize->nPercent);
    pSize->n = nShrunk < pSize->nMin ? pSize->nMin : nShrunk;
    pSize->msCalmSince = msNow;
    return true;
}
