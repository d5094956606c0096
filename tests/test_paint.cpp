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

const std::vector<fake::Expect> kOnePaint = {
    {">WM_PAINT", {"dlg", "0x00000000", "0"}},
    {"BeginPaint", {"dlg"}},
    {"CreateSolidBrush", {"0x00640000"}},
    {"SelectObject", {"paintdc1", "brush1"}},
    {"Rectangle", {"paintdc1", "0", "0", "800", "541"}}, // the client area, default pen
    {"CreatePen", {"0", "2", "0x00FF00FF"}},
    {"SelectObject", {"paintdc1", "pen1"}},
    {"Rectangle", {"paintdc1", "35", "50", "360", "150"}},
    {"Rectangle", {"paintdc1", "35", "190", "360", "300"}},
    // The system font's size and look, in the character set that has the texts.
    {"GetStockObject", {"13"}},
    {"GetObjectW", {"systemfont", std::to_string(sizeof(LOGFONTW))}},
    {"CreateFontIndirectW", {"16", "7", "700", "128", "\"System\""}},
    {"SelectObject", {"paintdc1", "font1"}},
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
    {"DeleteObject", {"brush1"}},
    {"DeleteObject", {"pen1"}},
    {"DeleteObject", {"font1"}},
    {"EndPaint", {"dlg", "paintdc1"}},
};

} // namespace

TEST_F(Paint, OnePaintDrawsEverythingBetweenBeginAndEnd)
{
    fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_TRUE(SameCalls(kOnePaint, fake::Log()));
}

TEST_F(Paint, RepeatedPaintsLeaveNoObjectBehind)
{
    int nBefore = fake::LiveObjects();
    for (int i = 0; i < 1000; i++)
        fake::Deliver(fake::kDialog, WM_PAINT, 0, 0);
    EXPECT_EQ(nBefore, fake::LiveObjects());
    EXPECT_EQ(3000u, fake::Only({"DeleteObject"}).size());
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
