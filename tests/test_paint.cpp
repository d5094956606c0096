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

// With the stand-in's fonts, the mapper's choice for the system font (font1)
// lacks the glyphs, so the text font is its choice by character set (font2).
const std::vector<fake::Expect> kOnePaint = {
    {">WM_PAINT", {"dlg", "0x00000000", "0"}},
    {"BeginPaint", {"dlg"}},
    {"SelectObject", {"paintdc1", "brush1"}},
    {"Rectangle", {"paintdc1", "0", "0", "800", "541"}}, // the client area, default pen
    {"SelectObject", {"paintdc1", "pen1"}},
    {"Rectangle", {"paintdc1", "35", "50", "360", "150"}},
    {"Rectangle", {"paintdc1", "35", "190", "360", "300"}},
    {"SelectObject", {"paintdc1", "font2"}},
    {"SetBkColor", {"paintdc1", "0x00323232"}},
    {"SetTextColor", {"paintdc1", "0x00FFFF00"}},
    {"TextOutW", {"paintdc1", "50", "42", "\"楽器の選択\"", "5"}},
    {"TextOutW", {"paintdc1", "50", "182", "\"音の強さと長さ\"", "7"}},
    {"SetBkColor", {"paintdc1", "0x0000FFFF"}},
    {"SetTextColor", {"paintdc1", "0x00FF0000"}},
    {"TextOutW", {"paintdc1", "155", "80", "\"番\"", "1"}},
    {"TextOutW", {"paintdc1", "200", "80", "\"楽器名\"", "3"}},
    {"TextOutW", {"paintdc1", "70", "221", "\"強さ\"", "2"}},
    {"TextOutW", {"paintdc1", "70", "266", "\"長さ\"", "2"}},
    {"BitBlt", {"paintdc1", "400", "40", "350", "263", "memdc1", "0", "0", "0x00CC0020"}},
    {"SelectObject", {"paintdc1", "stockbrush"}},
    {"SelectObject", {"paintdc1", "stockpen"}},
    {"SelectObject", {"paintdc1", "systemfont"}},
    {"EndPaint", {"dlg", "paintdc1"}},
};

} // namespace

TEST_F(Paint, OnePaintDrawsEverythingWithTheObjectsMadeAtInitialisation)
{
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(SameCalls(kOnePaint, fake::Log()));
}

TEST_F(Paint, RepeatedPaintsMakeAndLeaveNoObject)
{
    int nBefore = fake::LiveObjects();
    for (int i = 0; i < 1000; i++)
        fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_EQ(nBefore, fake::LiveObjects());
    EXPECT_TRUE(fake::Only({"CreateSolidBrush", "CreatePen", "CreateFontIndirectW", "DeleteObject",
                            "GetDC"})
                    .empty());
}

TEST_F(Paint, APaintMessageWithNothingInvalidDrawsNothing)
{
    fake::Settings().bNothingInvalid = true; // as when another program posts WM_PAINT
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(SameCalls({{">WM_PAINT", {"dlg", "0x00000000", "0"}},
                           {"BeginPaint", {"dlg"}},
                           {"EndPaint", {"dlg", "paintdc1"}}},
                          fake::Log()));
}

TEST_F(Paint, WithoutAPictureTheRestStillDraws)
{
    g_app.bmPicture = BITMAP();
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);

    std::vector<fake::Expect> expected = kOnePaint;
    for (fake::Expect &e : expected)
        if (e.fn == "BitBlt")
            e.args[3] = e.args[4] = "0";
    EXPECT_TRUE(SameCalls(expected, fake::Log()));
}

TEST_F(Paint, TheTextFontIsOneThatHasEveryPaintedCharacter)
{
    // "" asks the mapper for a Japanese face by the character set alone.
    const struct
    {
        const char *what;
        std::set<std::wstring> withGlyphs;
        const wchar_t *unnamed; // the mapper's choice for ""
        const wchar_t *chosen;
        std::vector<std::string> tried; // faces of the fonts made, in order
        bool listed;                    // the faces were listed
    } cases[] = {
        {"the mapper's choice for the system font has them",
         {L"System", L"Ume Gothic"},
         L"Ume Gothic",
         L"System",
         {"System"},
         false},
        {"its choice by character set has them",
         {L"Ume Gothic"},
         L"Ume Gothic",
         L"Ume Gothic",
         {"System", ""},
         false},
        {"a listed face has them",
         {L"Ume Gothic"},
         L"Tahoma",
         L"Ume Gothic",
         {"System", "", "Tahoma", "Ume Gothic"},
         true},
        {"the first listed face that has them",
         {L"Tahoma", L"Ume Gothic"},
         L"MS Mincho",
         L"Tahoma",
         {"System", "", "Tahoma"},
         true},
        {"none has them: the mapper's choice stays",
         {},
         L"Ume Gothic",
         L"System",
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

        EXPECT_EQ(c.chosen, fake::FaceOf(g_app.hfontText));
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
            {"Rectangle", {"paintdc1", "0", "0", "800", "541"}},
            {"Rectangle", {"paintdc1", "38", "52", "393", "157"}},
            {"Rectangle", {"paintdc1", "38", "199", "393", "314"}},
            {"TextOutW", {"paintdc1", "55", "44", "*", "5"}},
            {"TextOutW", {"paintdc1", "55", "191", "*", "7"}},
            {"TextOutW", {"paintdc1", "169", "84", "*", "1"}},
            {"TextOutW", {"paintdc1", "218", "84", "*", "3"}},
            {"TextOutW", {"paintdc1", "76", "232", "*", "2"}},
            {"TextOutW", {"paintdc1", "76", "279", "*", "2"}},
            {"BitBlt", {"paintdc1", "436", "42", "350", "263", "memdc1", "0", "0", "0x00CC0020"}},
        },
        fake::Only({"Rectangle", "TextOutW", "BitBlt"})));
}
