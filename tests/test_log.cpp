// The host's log limit on a clock of the test's own: the executable is linked
// with clock_gettime wrapped, so that a minute passes at once.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "synth/host.h"

namespace
{

long long s_msNow = 1000000; // the host's clock: any start will do

// The limit's own figures, stated here again so that a change to them fails.
const int kBurst = 20;
const long long kWindowMs = 60000;

void Pass(long long ms)
{
    s_msNow += ms;
}

// A minute later than anything the tests before did: the next line said
// begins a minute of its own.
void NewMinute()
{
    Pass(kWindowMs);
}

// What the log writes to stderr while pfn runs.
template <typename F> std::string Written(F pfn)
{
    fflush(stderr);
    FILE *pf = tmpfile();
    int fdSaved = dup(2);
    dup2(fileno(pf), 2);
    pfn();
    fflush(stderr);
    dup2(fdSaved, 2);
    close(fdSaved);
    std::string said;
    rewind(pf);
    for (int c; (c = fgetc(pf)) != EOF;)
        said += (char)c;
    fclose(pf);
    return said;
}

// What the log writes while MaySay runs, and what MaySay answered.
std::string SaidBy(bool *pbMay)
{
    return Written([pbMay] { *pbMay = MaySay(); });
}

// A line's text after its time stamp.
std::string Text(const std::string &line)
{
    size_t nSpace = line.find(' ');
    return nSpace == std::string::npos ? line : line.substr(nSpace + 1);
}

} // namespace

// The host's clock, CLOCK_MONOTONIC, is ours; every other clock is the system's.
extern "C" int __real_clock_gettime(clockid_t clk, struct timespec *pts);
extern "C" int __wrap_clock_gettime(clockid_t clk, struct timespec *pts)
{
    if (clk != CLOCK_MONOTONIC)
        return __real_clock_gettime(clk, pts);
    pts->tv_sec = s_msNow / 1000;
    pts->tv_nsec = s_msNow % 1000 * 1000000;
    return 0;
}

TEST(Log, ABurstOfLinesMayBeSaidThenNoMoreUntilTheMinuteIsOut)
{
    NewMinute();
    bool bMay;
    SaidBy(&bMay); // the first line begins the minute (and may tell of the test before)
    EXPECT_TRUE(bMay);
    for (int i = 1; i < kBurst; i++)
        EXPECT_TRUE(MaySay()) << "line " << i;
    for (int i = 0; i < 50; i++)
        EXPECT_FALSE(MaySay()) << "line " << kBurst + i;
    Pass(kWindowMs - 1); // the last moment of the minute
    EXPECT_FALSE(MaySay());
}

TEST(Log, AMinuteLaterTheLinesNotSaidAreCountedAndANewBurstMaySay)
{
    const struct
    {
        int nRefused;
        const char *said; // at the start of the next minute
    } cases[] = {
        {7, "(7 more refusals, dropped messages and synthesizer warnings not shown)\n"},
        {1, "(1 more refusals, dropped messages and synthesizer warnings not shown)\n"},
        {0, ""}, // nothing refused, nothing to tell
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.nRefused);
        NewMinute();
        bool bMay;
        SaidBy(&bMay); // leaves the tests before behind
        for (int i = 1; i < kBurst; i++)
            MaySay();
        for (int i = 0; i < c.nRefused; i++)
            EXPECT_FALSE(MaySay());
        Pass(kWindowMs);

        std::string said = SaidBy(&bMay);
        EXPECT_TRUE(bMay);
        EXPECT_EQ(c.said, Text(said)); // after the time stamp: "<ms> (n more ...)"
        for (int i = 1; i < kBurst; i++)
            EXPECT_TRUE(MaySay()) << "line " << i << " of the new minute";
        EXPECT_FALSE(MaySay());
    }
}

// Misses that the user is not told of again are logged for the log's readers,
// but a busy spell that misses every cycle costs a line a quarter second.
TEST(Log, MissesNotToldAgainAreLoggedAQuarterSecondApartAtMost)
{
    const struct
    {
        long long msAfter; // since the line before
        const char *written;
    } cases[] = {
        {1000, "missed: a cycle (64 frames)\n"},
        {1, ""},
        {248, ""}, // 249 ms after the line
        {1, "missed: a cycle (64 frames)\n"},
        {250, "missed: a cycle (64 frames)\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.msAfter);
        Pass(c.msAfter);
        EXPECT_EQ(c.written, Text(Written([] { SayMissed("a cycle (%d frames)", 64); })));
    }
}
