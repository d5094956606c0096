#include "synth/timing.h"

int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom)
{
    double msBlock = nFrames * 1000.0 / nRate;
    int iAt = (int)((msArrived - (msEnd - msBlock)) * nRate / 1000.0);
    return iAt < iFrom ? iFrom : iAt >= nFrames ? nFrames - 1 : iAt;
}

int Grown(int nSize, int nPercent, int nMax, double msSinceGrown)
{
    if (nSize >= nMax || msSinceGrown < GROW_SETTLE_MS)
        return nSize;
    int nGrown = nSize + nSize * nPercent / 100;
    return nGrown > nMax ? nMax : nGrown;
}
