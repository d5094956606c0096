#include "fixture.h"

using fake::Call;

namespace
{

class Paint : public Piano
{
  protected:
    void SetUp() override
    {
        Piano::SetUp();
        Start();
    }
};

// What one paint draws: the client area first, in the default pen's thin
// black line; the panels on it; then the texts, which lie over the panels'
// edges, and the picture beside them. With the stand-in's fonts, the font
// mapper's choice for the system font lacks the glyphs, and the texts are in
// its choice for the Japanese character set.
const std::string kBlue = "0x00640000", kMagenta2 = "0 2 0x00FF00FF";
const std::string kCaption[] = {"\"Ume Gothic\"", "0x00FFFF00", "0x00323232"}; // cyan on grey
const std::string kLabel[] = {"\"Ume Gothic\"", "0x00FF0000", "0x0000FFFF"};   // blue on yellow
const unsigned kRun = fake::kAnyOrder, kNewRun = fake::kAnyOrder | fake::kNewRun;
const std::vector<fake::Expect> kDrawn = {
    {"Rectangle", {"paintdc1", "{0,0,800,541}", kBlue, "0 1 0x00000000"}},
    {"Rectangle", {"paintdc1", "{35,50,360,150}", kBlue, kMagenta2}, kRun},
    {"Rectangle", {"paintdc1", "{35,190,360,300}", kBlue, kMagenta2}, kRun},
    {"TextOutW",
     {"paintdc1", "50", "42", "\"楽器の選択\"", kCaption[0], kCaption[1], kCaption[2]},
     kNewRun},
    {"TextOutW",
     {"paintdc1", "50", "182", "\"音の強さと長さ\"", kCaption[0], kCaption[1], kCaption[2]},
     kRun},
    {"TextOutW", {"paintdc1", "155", "80", "\"番\"", kLabel[0], kLabel[1], kLabel[2]}, kRun},
    {"TextOutW", {"paintdc1", "200", "80", "\"楽器名\"", kLabel[0], kLabel[1], kLabel[2]}, kRun},
    {"TextOutW", {"paintdc1", "70", "221", "\"強さ\"", kLabel[0], kLabel[1], kLabel[2]}, kRun},
    {"TextOutW", {"paintdc1", "70", "266", "\"長さ\"", kLabel[0], kLabel[1], kLabel[2]}, kRun},
    {"BitBlt", {"paintdc1", "400", "40", "350", "263", "\"MYBMP\"", "0", "0", "0x00CC0020"}, kRun},
};

// One paint's device context, asked for and given back as it came.
::testing::AssertionResult PaintedOnce()
{
    ::testing::AssertionResult same =
        SameCalls({{"BeginPaint", {"dlg"}}, {"EndPaint", {"dlg", "paintdc1"}}},
                  fake::Only({"BeginPaint", "EndPaint"}));
    if (same && fake::PaintedDcsLeftHolding() != 0)
        return ::testing::AssertionFailure() << "given back with the program's objects selected";
    return same;
}

} // namespace

TEST_F(Paint, OnePaintDrawsEverythingWithTheObjectsMadeAtInitialisation)
{
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(SameCalls(kDrawn, fake::Drawn()));
    EXPECT_TRUE(PaintedOnce());
}

TEST_F(Paint, RepeatedPaintsMakeAndLeaveNoObject)
{
    int nBefore = fake::LiveObjects();
    for (int i = 0; i < 1000; i++)
        fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_EQ(nBefore, fake::LiveObjects());
    EXPECT_EQ(0, fake::PaintedDcsLeftHolding());
    EXPECT_TRUE(fake::Only({"CreateSolidBrush", "CreatePen", "CreateFontIndirectW", "DeleteObject",
                            "GetDC"})
                    .empty());
}

TEST_F(Paint, APaintMessageWithNothingInvalidDrawsNothing)
{
    fake::Settings().bNothingInvalid = true; // as when another program posts WM_PAINT
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(fake::Drawn().empty());
    EXPECT_TRUE(PaintedOnce());
}

TEST_F(Paint, WithoutAPictureTheRestStillDraws)
{
    g_app.bmPicture = BITMAP();
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);

    std::vector<fake::Expect> expected = kDrawn;
    expected.pop_back(); // the picture, of no pixels
    EXPECT_TRUE(SameCalls(expected, fake::Drawn()));
    EXPECT_TRUE(PaintedOnce());
}

TEST_F(Paint, TheTextFontIsOneThatHasEveryPaintedCharacter)
{
    // "" asks the mapper for a Japanese face by the character set alone.
    const struct
    {
        const char *what;
        std::set<std::wstring> withGlyphs;
        const wchar_t *unnamed; // the mapper's choice for ""
        const char *chosen;
        std::vector<std::string> tried; // faces of the fonts made, in order
        bool listed;                    // the faces were listed
    } cases[] = {
        {"the mapper's choice for the system font has them",
         {L"System", L"Ume Gothic"},
         L"Ume Gothic",
         "System",
         {"System"},
         false},
        {"its choice by character set has them",
         {L"Ume Gothic"},
         L"Ume Gothic",
         "Ume Gothic",
         {"System", ""},
         false},
        {"a listed face has them",
         {L"Ume Gothic"},
         L"Tahoma",
         "Ume Gothic",
         {"System", "", "Tahoma", "Ume Gothic"},
         true},
        {"the first listed face that has them",
         {L"Tahoma", L"Ume Gothic"},
         L"MS Mincho",
         "Tahoma",
         {"System", "", "Tahoma"},
         true},
        {"none has them: the mapper's choice stays",
         {},
         L"Ume Gothic",
         "System",
         {"System", "", "Tahoma", "Ume Gothic"},
         true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        Piano::SetUp();
        fake::Settings().facesWithGlyphs = c.withGlyphs;
        fake::Settings().unnamedJapaneseFace = c.unnamed;
        g_app.hInst = fake::kInstance;
        fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);

        // Every text is drawn in the chosen face.
        fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
        std::vector<Call> texts;
        for (const Call &drawn : fake::Drawn())
            if (drawn.fn == "TextOutW")
                texts.push_back(drawn);
        ASSERT_EQ(6u, texts.size());
        for (const Call &text : texts)
            EXPECT_EQ("\"" + std::string(c.chosen) + "\"", text.args[4]) << text.args[3];
        std::vector<Call> made = fake::Only({"CreateFontIndirectW"});
        ASSERT_EQ(c.tried.size(), made.size());
        for (size_t i = 0; i < made.size(); i++)
        {
            // The system font's size and weight; the Japanese faces in their own proportions.
            EXPECT_EQ("16", made[i].args[0]);
            EXPECT_EQ(i == 0 ? "7" : "0", made[i].args[1]);
            EXPECT_EQ("700", made[i].args[2]);
            EXPECT_EQ("128", made[i].args[3]);
            EXPECT_EQ("\"" + c.tried[i] + "\"", made[i].args[4]);
        }
        EXPECT_EQ(c.listed ? 1u : 0u, fake::Only({"EnumFontFamiliesExW"}).size());
        // The faces for vertical writing are never tried, and every font
        // tried and not taken is deleted again.
        EXPECT_EQ(made.size() - 1, fake::Only({"DeleteObject"}).size());
        EXPECT_EQ(4, fake::LiveObjects()); // the picture, the brush, the pen and the font
    }
}

TEST_F(Paint, PositionsFollowTheDialogUnitsOfTheWindow)
{
    // Base units of 12 x 22, as a font a little larger than the reference gives.
    Piano::SetUp();
    fake::Settings().nBaseUnitX = 12;
    fake::Settings().nBaseUnitY = 22;
    Start();
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(SameCalls(
        {
            {"Rectangle", {"paintdc1", "{0,0,800,541}", "*", "*"}},
            {"Rectangle", {"paintdc1", "{38,52,393,157}", "*", "*"}, kRun},
            {"Rectangle", {"paintdc1", "{38,199,393,314}", "*", "*"}, kRun},
            {"TextOutW", {"paintdc1", "55", "44", "\"楽器の選択\"", "*", "*", "*"}, kNewRun},
            {"TextOutW", {"paintdc1", "55", "191", "\"音の強さと長さ\"", "*", "*", "*"}, kRun},
            {"TextOutW", {"paintdc1", "169", "84", "\"番\"", "*", "*", "*"}, kRun},
            {"TextOutW", {"paintdc1", "218", "84", "\"楽器名\"", "*", "*", "*"}, kRun},
            {"TextOutW", {"paintdc1", "76", "232", "\"強さ\"", "*", "*", "*"}, kRun},
            {"TextOutW", {"paintdc1", "76", "279", "\"長さ\"", "*", "*", "*"}, kRun},
            {"BitBlt",
             {"paintdc1", "436", "42", "350", "263", "\"MYBMP\"", "0", "0", "0x00CC0020"},
             kRun},
        },
        fake::Drawn()));
}
