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
// and not again within GROW_SETTLE_MS, while the longer size fills. A size
// that fell behind does not hold: the size it grew to is the shortest for
// FLOOR_MS. After that calm spell, and while nothing sounds (so that the
// change is not heard), it shrinks by the same step, a step each CALM_MS,
// back to where it began, the shortest that held; a step that falls behind
// is the shortest for another FLOOR_MS.
#define GROW_SETTLE_MS 2000
#define CALM_MS        10000
#define FLOOR_MS       60000

// The calm spells as this host waits them: the values above, unless the
// host was started with others (--calm-ms, --floor-ms), as the tests start
// theirs to see in seconds what a user's host does in minutes.
extern int nCalmMs, nFloorMs;

struct Size
{
    int n, nMin, nMax, nPercent;
    int nStart;         // where it began: the shortest it may ever be
    double msGrown;     // when it last grew
    double msCalmSince; // the last growth, shrink or miss
};

Size StartSize(int n, int nMax, int nPercent, double msNow);
// It fell behind at msNow; true where it grew.
bool Grow(Size *pSize, double msNow);
// At msNow, with nothing sounding; true where it shrank.
bool Shrink(Size *pSize, double msNow);

#endif
