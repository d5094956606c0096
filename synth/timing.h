// The host's rules of time, as plain functions: where a message plays in its
// block, and how an output's size follows what the machine holds.
#ifndef TONEBIRD_TIMING_H
#define TONEBIRD_TIMING_H

// Where a message plays in a block of nFrames rendered for the time up to
// msEnd: one block after it arrived, whichever block boundary came next, so
// that every key waits the same. A message from before the block's time plays
// at its start, and none before iFrom, which is rendered already.
int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom);

// An output's size: a cycle's frames, or a stream's length in ms. It grows by
// nPercent each time the output fell behind while a note sounded, to nMax,
// and not again within GROW_SETTLE_MS, while the longer size fills. After
// CALM_MS with nothing missed, and while nothing sounds (so that the change
// is not heard), it shrinks by the same step, a step each CALM_MS, to nMin.
// A size that fell behind within TRIED_MS of being shrunk to does not hold:
// the size it grows to becomes nMin, until TRIED_MS of calm, when the step
// below is tried again (a busy spell, once over, costs nothing for long).
#define GROW_SETTLE_MS 2000
#define CALM_MS        10000
#define TRIED_MS       60000

struct Size
{
    int n, nMin, nMax, nPercent;
    int nStart;         // the shortest it may ever be
    double msGrown;     // when it last grew
    double msShrunk;    // when it last shrank; a negative time where it has not
    double msCalmSince; // the last growth, shrink or miss
};

Size StartSize(int n, int nMax, int nPercent, double msNow);
// It fell behind at msNow; true where it grew.
bool Grow(Size *pSize, double msNow);
// At msNow, with nothing sounding; true where it shrank.
bool Shrink(Size *pSize, double msNow);

#endif
