// The host's rules of time, as plain functions: where a message plays in its
// block, and how an output's size follows what the machine holds.
#ifndef TONEBIRD_TIMING_H
#define TONEBIRD_TIMING_H

// Where a message plays in a block of nFrames rendered for the time up to
// msEnd: one block after it arrived, whichever block boundary came next, so
// that every key waits the same. A message from before the block's time plays
// at its start, and none before iFrom, which is rendered already.
int FrameInBlock(double msArrived, double msEnd, int nFrames, int nRate, int iFrom);

// An output's size: a cycle's frames, or a stream's length in ms. A longer
// size costs every key a longer wait, so it grows only for a miss that
// repeats: the output fell behind while a note sounded, and did so again
// within MISS_SPELL_MS (what it tells within MISS_APART_MS of a miss is that
// same miss told again, or the same busy spell). It grows by nPercent, one step at a time, and not
// again within GROW_SETTLE_MS, while the longer size fills; to nCeiling, the
// longest that keeps key to sound playable, and past it, to nMax, only where
// the piano itself could not render in time. A size that fell behind does
// not hold: the size it grew to is the shortest for FLOOR_MS. After that calm
// spell, and while nothing sounds (so that the change is not heard), it
// shrinks by the same step, a step each CALM_MS, back to where it began, the
// shortest that held; a step that falls behind is the shortest for another
// FLOOR_MS. A stall that every stream had, which no size of the piano's
// cures, is no miss of its own: it is not counted and does not restart the
// calm spell.
#define MISS_APART_MS  1000
#define MISS_SPELL_MS  10000
#define GROW_SETTLE_MS 2000
#define CALM_MS        10000
#define FLOOR_MS       60000

// The calm spells as this host waits them: the values above, unless the
// host was started with others (--calm-ms, --floor-ms), as the tests start
// theirs to see in seconds what a user's host does in minutes.
extern int nCalmMs, nFloorMs;

struct Size
{
    int n, nMin;
    int nCeiling, nMax, nPercent;
    int nStart;         // where it began: the shortest it may ever be
    double msGrown;     // when it last grew
    double msCalmSince; // the last growth, shrink or miss
    double msMissed;    // the miss that a second within the spell grows for
};

Size StartSize(int n, int nCeiling, int nMax, int nPercent, double msNow);

// What a miss did.
enum Missed
{
    MISSED_AGAIN,   // the same miss, or one while the longer size fills: nothing
    MISSED_COUNTED, // the first of a spell: kept, not grown for
    MISSED_GREW,    // a step longer
    MISSED_CEILING  // it would, but the size is at its ceiling, and stays
};

// It fell behind at msNow; bSlowRender where the piano's own rendering took
// too long for the size, which only a size past the ceiling cures.
Missed Grow(Size *pSize, double msNow, bool bSlowRender);
// At msNow, with nothing sounding; true where it shrank.
bool Shrink(Size *pSize, double msNow);

#endif
