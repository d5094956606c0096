// The host's rules of time, as plain functions: where a message plays in its
// block, and how an output that fell behind grows.
#ifndef TONEBIRD_TIMING_H
#define TONEBIRD_TIMING_H

// Where a message plays in a block of nFrames rendered for the time up to
// msEnd: one block after it arrived, whichever block boundary came next, so
// that every key waits the same. A message from before the block's time plays
// at its start, and none before iFrom, which is rendered already.
int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom);

// How an output grows once it fell behind: by nPercent of its size, to nMax
// at most, and not again within GROW_SETTLE_MS of the last time, while the
// longer size fills. Returns the new size; nSize where it stays.
#define GROW_SETTLE_MS 2000
int Grown(int nSize, int nPercent, int nMax, double msSinceGrown);

#endif
