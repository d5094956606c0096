#include "synth/timing.h"

int nCalmMs = CALM_MS, nFloorMs = FLOOR_MS;

int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom)
{
    double msBlock = nFrames * 1000.0 / nRate;
    int iAt = (int)((msArrived - (msEnd - msBlock)) * nRate / 1000.0);
    return iAt < iFrom ? iFrom : iAt >= nFrames ? nFrames - 1 : iAt;
}

Size StartSize(int n, int nMax, int nPercent, double msNow)
{
    Size size = {n, n, nMax, nPercent, n, msNow - GROW_SETTLE_MS, msNow};
    return size;
}

bool Grow(Size *pSize, double msNow)
{
    pSize->msCalmSince = msNow;
    if (pSize->n >= pSize->nMax || msNow - pSize->msGrown < GROW_SETTLE_MS)
        return false;
    int nGrown = pSize->n + pSize->n * pSize->nPercent / 100;
    pSize->n = pSize->nMin = nGrown > pSize->nMax ? pSize->nMax : nGrown;
    pSize->msGrown = msNow;
    return true;
}

bool Shrink(Size *pSize, double msNow)
{
    double msCalm = msNow - pSize->msCalmSince;
    if (msCalm >= nFloorMs)
        pSize->nMin = pSize->nStart;
    if (pSize->n <= pSize->nMin || msCalm < nCalmMs)
        return false;
    int nShrunk = pSize->n * 100 / (100 + pSize->nPercent);
    pSize->n = nShrunk < pSize->nMin ? pSize->nMin : nShrunk;
    pSize->msCalmSince = msNow;
    return true;
}
