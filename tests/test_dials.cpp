#include <commctrl.h>

#include "fixture.h"
#include "resources/resource.h"

using fake::Call;

namespace
{

std::string ProgramChange(int program)
{
    return Word(0xC0 | (program << 8));
}

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? (char)c : '?';
    return out;
}

class Dials : public Settled
{
  protected:
    void Scroll(int idBar, WORD wCode, WORD wPos = 0)
    {
        fake::Deliver(fake::kDialog, WM_HSCROLL, MAKEWPARAM(wCode, wPos),
                      (LPARAM)fake::Control(idBar));
    }

    void Command(WORD wId, WORD wCode = 0)
    {
        fake::Deliver(fake::kDialog, WM_COMMAND, MAKEWPARAM(wId, wCode),
                      (LPARAM)fake::Control(wId));
    }

    std::vector<Call> Words()
    {
        return fake::Only({"midiOutShortMsg"});
    }

    // What the dials hold, as the user finds it: each box's text once the
    // focus has left it and each bar's place, then the velocity and the
    // length of the note that a key plays.
    std::string Held();
};

int BoxOf(int idBar)
{
    switch (idBar)
    {
    case IDC_INSTRUMENT_BAR:
        return IDC_INSTRUMENT_NUMBER;
    case IDC_STRENGTH_BAR:
        return IDC_STRENGTH_NUMBER;
    }
    return IDC_LENGTH_NUMBER;
}

// Each dial as the window starts: its box's text and its bar's place.
const struct
{
    int idBar;
    const char *text;
    int n;
} kStart[] = {
    {IDC_INSTRUMENT_BAR, "0", 0}, {IDC_STRENGTH_BAR, "100", 100}, {IDC_LENGTH_BAR, "2.0", 10}};

// What Dials::Held() finds where dial idBar holds n, shown as text, and the
// others hold what they start with. A length is in ticks of 200 ms.
std::string Holding(int idBar, const char *text, int n)
{
    std::string held;
    for (const auto &d : kStart)
        held += std::string(d.idBar == idBar ? text : d.text) + " at " +
                std::to_string(d.idBar == idBar ? n : d.n) + ", ";
    return held + "velocity " + std::to_string(idBar == IDC_STRENGTH_BAR ? n : 100) + " for " +
           std::to_string(idBar == IDC_LENGTH_BAR ? n * 200 : 2000) + " ms";
}

} // namespace

std::string Dials::Held()
{
    std::string held;
    for (const auto &d : kStart)
    {
        Command((WORD)BoxOf(d.idBar), EN_KILLFOCUS);
        held += Narrow(fake::Text(BoxOf(d.idBar))) + " at " +
                std::to_string(fake::ScrollPos(d.idBar)) + ", ";
    }
    fake::Advance(10000); // whatever sounds has ended
    fake::ClearLog();
    unsigned pressed = fake::Now();
    Command(IDC_KEY_C4);
    fake::Advance(10000);
    std::vector<Call> notes = Words();
    if (notes.size() != 2)
        return held + std::to_string(notes.size()) + " messages for one key";
    unsigned long on = std::stoul(notes[0].args[1], nullptr, 16);
    return held + "velocity " + std::to_string(on >> 16) + " for " +
           std::to_string(notes[1].ms - pressed) + " ms";
}

TEST_F(Dials, EveryScrollCodeOfEachBarMovesOnlyItsOwnValue)
{
    const struct
    {
        int idBar, start;
        WORD wCode, wPos;
        int expected;
        const char *text;
    } cases[] = {
        {IDC_INSTRUMENT_BAR, 64, SB_LINELEFT, 0, 63, "63"},
        {IDC_INSTRUMENT_BAR, 64, SB_LINERIGHT, 0, 65, "65"},
        {IDC_INSTRUMENT_BAR, 64, SB_PAGELEFT, 0, 63, "63"}, // one step, not a page
        {IDC_INSTRUMENT_BAR, 64, SB_PAGERIGHT, 0, 65, "65"},
        {IDC_INSTRUMENT_BAR, 64, SB_THUMBPOSITION, 100, 100, "100"},
        {IDC_INSTRUMENT_BAR, 64, SB_THUMBTRACK, 5, 5, "5"},
        {IDC_INSTRUMENT_BAR, 64, SB_LEFT, 0, 64, "64"},
        {IDC_INSTRUMENT_BAR, 64, SB_RIGHT, 0, 64, "64"},
        {IDC_INSTRUMENT_BAR, 64, SB_ENDSCROLL, 0, 64, "64"},
        {IDC_INSTRUMENT_BAR, 64, 9, 0, 64, "64"},
        {IDC_INSTRUMENT_BAR, 0, SB_LINELEFT, 0, 0, "0"},
        {IDC_INSTRUMENT_BAR, 0, SB_PAGELEFT, 0, 0, "0"},
        {IDC_INSTRUMENT_BAR, 127, SB_LINERIGHT, 0, 127, "127"},
        {IDC_INSTRUMENT_BAR, 127, SB_PAGERIGHT, 0, 127, "127"},
        // Positions beyond a bar's range stay valid values.
        {IDC_INSTRUMENT_BAR, 64, SB_THUMBTRACK, 128, 127, "127"},
        {IDC_INSTRUMENT_BAR, 0, SB_THUMBPOSITION, 0xFFFF, 127, "127"},

        {IDC_STRENGTH_BAR, 100, SB_LINELEFT, 0, 99, "99"},
        {IDC_STRENGTH_BAR, 100, SB_LINERIGHT, 0, 101, "101"},
        {IDC_STRENGTH_BAR, 100, SB_PAGELEFT, 0, 90, "90"},
        {IDC_STRENGTH_BAR, 100, SB_PAGERIGHT, 0, 110, "110"},
        {IDC_STRENGTH_BAR, 120, SB_PAGERIGHT, 0, 127, "127"},
        {IDC_STRENGTH_BAR, 5, SB_PAGELEFT, 0, 1, "1"},
        {IDC_STRENGTH_BAR, 1, SB_LINELEFT, 0, 1, "1"}, // never 0, which would end the note
        {IDC_STRENGTH_BAR, 100, SB_THUMBTRACK, 64, 64, "64"},
        {IDC_STRENGTH_BAR, 100, SB_THUMBPOSITION, 0, 1, "1"},
        {IDC_STRENGTH_BAR, 100, SB_THUMBTRACK, 200, 127, "127"},
        {IDC_STRENGTH_BAR, 100, SB_ENDSCROLL, 0, 100, "100"},

        {IDC_LENGTH_BAR, 10, SB_LINELEFT, 0, 9, "1.8"},
        {IDC_LENGTH_BAR, 10, SB_LINERIGHT, 0, 10, "2.0"},
        {IDC_LENGTH_BAR, 10, SB_PAGELEFT, 0, 8, "1.6"},
        {IDC_LENGTH_BAR, 2, SB_PAGERIGHT, 0, 4, "0.8"},
        {IDC_LENGTH_BAR, 1, SB_PAGELEFT, 0, 1, "0.2"},
        {IDC_LENGTH_BAR, 10, SB_THUMBTRACK, 5, 5, "1.0"},
        {IDC_LENGTH_BAR, 10, SB_THUMBPOSITION, 0, 1, "0.2"},
        {IDC_LENGTH_BAR, 3, SB_THUMBTRACK, 300, 10, "2.0"},
        {IDC_LENGTH_BAR, 3, SB_ENDSCROLL, 0, 3, "0.6"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("bar " + std::to_string(c.idBar) + " from " + std::to_string(c.start) +
                     ", code " + std::to_string(c.wCode) + ", position " + std::to_string(c.wPos));
        SetUp();
        Scroll(c.idBar, SB_THUMBPOSITION, (WORD)c.start); // the user's own start
        fake::ClearLog();
        Scroll(c.idBar, c.wCode, c.wPos);

        EXPECT_EQ(c.text, Narrow(fake::Text(BoxOf(c.idBar))));
        EXPECT_EQ(c.expected, fake::ScrollPos(c.idBar));
        // Only the instrument bar sends a program change.
        std::vector<fake::Expect> words;
        if (c.idBar == IDC_INSTRUMENT_BAR)
            words.push_back({"midiOutShortMsg", {"port1", ProgramChange(c.expected)}});
        EXPECT_TRUE(SameCalls(words, Words()));
        // What the program writes into a box is not taken for typing.
        EXPECT_FALSE(fake::Typed(BoxOf(c.idBar)));
        // The thumb, which redraws at once, is moved only where it moves.
        EXPECT_EQ(c.expected != c.start, !fake::Only({"SetScrollPos"}).empty());
        // It holds the new value, and the other two keep theirs.
        EXPECT_EQ(Holding(c.idBar, c.text, c.expected), Held());
    }
}

const std::string kTool =
    "{" + std::to_string(offsetof(TOOLINFOW, lpReserved)) + ",0x11,dlg,ctl1002,";

TEST_F(Dials, OneInstrumentStepShowsTheNewProgramAndSendsItAfterTheBoxesReset)
{
    fake::PointAt(IDC_INSTRUMENT_NAME); // the tip is there to follow the name
    fake::ClearLog();
    Scroll(IDC_INSTRUMENT_BAR, SB_LINERIGHT);
    // The number box, written every time, reports it as two commands, and
    // each resets the port; the program change comes after them.
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutReset", {"port1"}},
            {"midiOutReset", {"port1"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
        },
        fake::Only({"midiOutReset", "midiOutShortMsg"})));
    EXPECT_EQ(L"1", fake::Text(IDC_INSTRUMENT_NUMBER));
    EXPECT_FALSE(fake::Typed(IDC_INSTRUMENT_NUMBER));
    EXPECT_EQ(L"ブライトアコースティックピアノ", fake::Text(IDC_INSTRUMENT_NAME));
    EXPECT_EQ(L"ブライトアコースティックピアノ", fake::TipOver(IDC_INSTRUMENT_NAME));
    EXPECT_EQ(1, fake::ScrollPos(IDC_INSTRUMENT_BAR));
    // The box is drawn again, and the commands restarted the note timer.
    EXPECT_TRUE(
        SameCalls({{"InvalidateRect", {"ctl1001", "0", "1"}}}, fake::Only({"InvalidateRect"})));
    EXPECT_EQ(200u, fake::TimerPeriod(100));
}

TEST_F(Dials, TheNameFollowsTheInstrumentInTheBoxAndItsTip)
{
    const struct
    {
        WORD wProgram;
        const wchar_t *name;
    } names[] = {
        {40, L"ヴァイオリン"},
        {56, L"トランペット"},
        {73, L"フルート"},
        {127, L"ガンショット"},
        {0, L"アコースティックグランドピアノ"},
    };
    fake::PointAt(IDC_INSTRUMENT_NAME);
    for (const auto &n : names)
    {
        SCOPED_TRACE(n.wProgram);
        Scroll(IDC_INSTRUMENT_BAR, SB_THUMBPOSITION, n.wProgram);
        EXPECT_EQ(n.name, fake::Text(IDC_INSTRUMENT_NAME));
        EXPECT_EQ(n.name, fake::TipOver(IDC_INSTRUMENT_NAME));
    }
}

TEST_F(Dials, TheTipIsMadeWhenTheMouseFirstComesOverTheNameAndNamesTheInstrumentOfTheMoment)
{
    Scroll(IDC_INSTRUMENT_BAR, SB_THUMBPOSITION, 40); // before the tip: only the box
    EXPECT_TRUE(fake::Only({"CreateWindowExW", "SendMessageW"}).empty());
    for (int id : {IDC_INSTRUMENT_NUMBER, IDC_STRENGTH_NUMBER, IDC_KEY_C4, IDC_INSTRUMENT_BAR})
        fake::PointAt(id);
    EXPECT_EQ(0, fake::TipsMade());

    fake::ClearLog();
    fake::PointAt(IDC_INSTRUMENT_NAME);
    EXPECT_TRUE(SameCalls({{">WM_SETCURSOR", {"dlg", "*", "*"}},
                           {"InitCommonControlsEx", {"8", "0x00000004"}},
                           {"CreateWindowExW",
                            {"0x00000000", "\"tooltips_class32\"", "\"(null)\"", "0x80000003", "*",
                             "*", "*", "*", "dlg", "0", "inst", "0"}},
                           {"SendMessageW", {"tip1", "TTM_ADDTOOLW", kTool + "\"ヴァイオリン\"}"}}},
                          fake::Log()));

    fake::PointAt(IDC_INSTRUMENT_NAME); // again, and again: the one tip stays
    fake::PointAt(IDC_INSTRUMENT_NAME);
    Scroll(IDC_INSTRUMENT_BAR, SB_LINERIGHT);
    EXPECT_EQ(1, fake::TipsMade());
    EXPECT_EQ(L"ヴィオラ", fake::TipOver(IDC_INSTRUMENT_NAME));
}

TEST_F(Dials, TheNextNoteOnCarriesTheStrength)
{
    for (WORD wStrength : {1, 64, 127})
    {
        SCOPED_TRACE(wStrength);
        Scroll(IDC_STRENGTH_BAR, SB_THUMBTRACK, wStrength);
        fake::ClearLog();
        Command(IDC_KEY_C4);
        EXPECT_TRUE(
            SameCalls({{"midiOutShortMsg", {"port1", Word(0x3C90 | wStrength << 16)}}}, Words()));
    }
}

TEST_F(Dials, TheSoundingNoteStopsAndTheNextKeyPlaysWithTheNewProgram)
{
    Command(IDC_KEY_C4);
    fake::ClearLog();
    Scroll(IDC_INSTRUMENT_BAR, SB_LINERIGHT);
    Scroll(IDC_INSTRUMENT_BAR, SB_ENDSCROLL); // closes every scroll action: the same program again
    Command(IDC_KEY_D4);

    std::vector<Call> calls = fake::Only({"midiOutReset", "midiOutShortMsg"});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("midiOutReset", calls.front().fn);   // the C4 stops here
    EXPECT_EQ("midiOutReset", calls.end()[-2].fn); // and nothing else sounds before the D4
    EXPECT_TRUE(SameCalls(
        {
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
            {"midiOutShortMsg", {"port1", "0x000001C0"}},
            {"midiOutShortMsg", {"port1", "0x00643E90"}}, // D4 on program 1
        },
        Words()));
}

TEST_F(Dials, AScrollFromAnyOtherHandleChangesNothing)
{
    for (LPARAM lParam : {(LPARAM)0, (LPARAM)0x12345, (LPARAM)fake::Control(IDC_INSTRUMENT_NUMBER),
                          (LPARAM)fake::kDialog})
    {
        fake::ClearLog();
        fake::Deliver(fake::kDialog, WM_HSCROLL, MAKEWPARAM(SB_LINERIGHT, 0), lParam);
        EXPECT_EQ(1u, fake::Log().size()) << fake::Format(fake::Log().back());
    }
    EXPECT_EQ(Holding(0, "", 0), Held());
}

TEST_F(Dials, TypedTextSetsTheValueOnlyWhenItIsAValidNumberInRange)
{
    const struct
    {
        int idBox;
        const wchar_t *text;
        int expected;               // -1: unchanged
        const char *shown;          // once the box is left
        const wchar_t *first = L""; // typed before, where the start already holds the value
    } cases[] = {
        {IDC_INSTRUMENT_NUMBER, L"64", 64, "64"},
        {IDC_INSTRUMENT_NUMBER, L"", -1, "0"},
        {IDC_INSTRUMENT_NUMBER, L"abc", -1, "0"},
        {IDC_INSTRUMENT_NUMBER, L"200", -1, "0"},
        {IDC_INSTRUMENT_NUMBER, L"-1", -1, "0"},
        {IDC_INSTRUMENT_NUMBER, L" 7", 7, "7"},
        {IDC_INSTRUMENT_NUMBER, L"0127", -1, "0"},
        {IDC_INSTRUMENT_NUMBER, L"99999999999", -1, "0"},   // long enough to overflow an int
        {IDC_INSTRUMENT_NUMBER, L"\uFF14\uFF10", 40, "40"}, // full-width, from an input method
        {IDC_INSTRUMENT_NUMBER, L"\uFF19", 9, "9"},
        {IDC_INSTRUMENT_NUMBER, L"\u30007\u3000", 7, "7"}, // ideographic spaces around it
        {IDC_INSTRUMENT_NUMBER, L"127", 127, "127"},       // the bounds are values too
        {IDC_INSTRUMENT_NUMBER, L"0", 0, "0", L"5"},
        {IDC_STRENGTH_NUMBER, L"127", 127, "127"},
        {IDC_STRENGTH_NUMBER, L"1", 1, "1"},
        {IDC_STRENGTH_NUMBER, L"64", 64, "64"},
        {IDC_STRENGTH_NUMBER, L"", -1, "100"},
        {IDC_STRENGTH_NUMBER, L"abc", -1, "100"},
        {IDC_STRENGTH_NUMBER, L"200", -1, "100"},
        {IDC_STRENGTH_NUMBER, L"-1", -1, "100"},
        {IDC_STRENGTH_NUMBER, L" 7", 7, "7"},
        {IDC_STRENGTH_NUMBER, L"0", -1, "100"},
        {IDC_STRENGTH_NUMBER, L"12 7", -1, "100"},
        // The length box takes seconds, in whole ticks of 0.2 s.
        {IDC_LENGTH_NUMBER, L"64", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"abc", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"200", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"-1", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L" 7", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"0.4", 2, "0.4"},
        {IDC_LENGTH_NUMBER, L"1", 5, "1.0"},
        {IDC_LENGTH_NUMBER, L" 1.2 ", 6, "1.2"},
        {IDC_LENGTH_NUMBER, L".6", 3, "0.6"},
        {IDC_LENGTH_NUMBER, L"0.5", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"0", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"2.2", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"0.45", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"99999999999.2", -1, "2.0"},
        {IDC_LENGTH_NUMBER, L"\uFF11\uFF0E\uFF14", 7, "1.4"},
        {IDC_LENGTH_NUMBER, L"\u30001.2", 6, "1.2"},
        {IDC_LENGTH_NUMBER, L"0.2", 1, "0.2"},
        {IDC_LENGTH_NUMBER, L"2.0", 10, "2.0", L"1"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("box " + std::to_string(c.idBox) + " \"" + Narrow(c.text) + "\"");
        SetUp();
        int idBar = c.idBox == IDC_INSTRUMENT_NUMBER ? IDC_INSTRUMENT_BAR
                    : c.idBox == IDC_STRENGTH_NUMBER ? IDC_STRENGTH_BAR
                                                     : IDC_LENGTH_BAR;
        if (*c.first)
        {
            fake::Type(c.idBox, c.first);
            fake::ClearLog();
        }
        fake::Type(c.idBox, c.text);

        int expected = c.expected;
        for (const auto &d : kStart)
            if (expected < 0 && d.idBar == idBar)
                expected = d.n;
        EXPECT_EQ(expected, fake::ScrollPos(idBar));
        EXPECT_TRUE(fake::Typed(c.idBox)) << "the typed text was overwritten";
        std::vector<fake::Expect> words;
        if (idBar == IDC_INSTRUMENT_BAR && c.expected >= 0)
            words.push_back({"midiOutShortMsg", {"port1", ProgramChange(c.expected)}});
        EXPECT_TRUE(SameCalls(words, Words()));
        // Typing is a command as well: the sounding note stops first.
        EXPECT_EQ("midiOutReset", fake::Log()[1].fn);

        // Leaving the box shows the value that holds, which the next key plays with.
        Command((WORD)c.idBox, EN_KILLFOCUS);
        EXPECT_EQ(c.shown, Narrow(fake::Text(c.idBox)));
        EXPECT_EQ(Holding(idBar, c.shown, expected), Held());
    }
}

TEST_F(Dials, LeavingABoxShowsItsValueInItsOwnForm)
{
    fake::Type(IDC_LENGTH_NUMBER, L"1");
    fake::Type(IDC_STRENGTH_NUMBER, L"0");
    Command(IDC_LENGTH_NUMBER, EN_KILLFOCUS);
    Command(IDC_STRENGTH_NUMBER, EN_KILLFOCUS);
    EXPECT_EQ("1.0", Narrow(fake::Text(IDC_LENGTH_NUMBER)));
    EXPECT_EQ("100", Narrow(fake::Text(IDC_STRENGTH_NUMBER)));
    EXPECT_EQ("0 at 0, 100 at 100, 1.0 at 5, velocity 100 for 1000 ms", Held());
}
