/*
 * Plays the platform for one dialog: Record logs the program's calls with readable arguments, and
 * enough state is kept for later calls to answer from it. That state is one World, reached through
 * W(), which Reset replaces and Save and Restore copy whole; Reset comes first, as it sets the
 * procedure and the names. Messages go in through Deliver, which runs the dialog procedure; the
 * procedure calls back into the functions here, and some of these deliver further messages before
 * they return. Time is simulated and moves in Advance, Busy and GetMessageW, never with the real
 * clock.
 */
#include "recorder.h"

#include <commctrl.h>
#include <imm.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>

namespace fake
{

// Handles of all kinds share one map of names, keyed by value, so their values start far apart:
// stock objects at 0x10, the dialog at 0x100, controls at 0x103E8, new handles at 0x50000.
const HWND kDialog = (HWND)0x100;
const HINSTANCE kInstance = (HINSTANCE)0x400000;

namespace
{

// What is selected into one device context. The slots hold handles, so that SelectObject can hand
// back the former object and EndPaint can tell whether the stock ones were put back.
struct DcState
{
    uintptr_t brush, pen, bitmap, font;
    COLORREF bk = 0x00FFFFFF, text = 0; // as a new device context has them
};

const uintptr_t kSystemFont = 0x13;

// due is a time on the simulated clock, not a countdown. The period is added to it at each tick,
// so ticks do not drift; it must be above 0, as Advance and Busy loop until due has passed the
// time they were given.
struct Timer
{
    UINT period;
    unsigned due;
};

struct Bar
{
    int min = 0, max = 0, pos = 0; // a new scroll bar control's empty range
};

// Everything a test can change, held by value: Reset, Save and Restore are plain assignments. A
// member pointing at another part of the World would still point into the old one after a copy.
struct World
{
    DLGPROC proc = nullptr;
    Options options;
    std::vector<Call> log;
    // Entries are not removed and handle values are not used again, so a call on a deleted object
    // is still logged under its name.
    std::map<uintptr_t, std::string> names;
    std::map<uintptr_t, DcState> dcs;
    // Bitmaps, fonts, brushes and pens made and not yet deleted. Device contexts and icons are not
    // entered here.
    std::set<uintptr_t> live;
    std::map<std::string, int> counters;
    uintptr_t nextHandle = 0x50000;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quit = false;
    int quitCode = 0;
    bool visible = false;
    bool shown = false; // ever shown
    unsigned now = 0;
    std::map<UINT_PTR, Timer> timers;
    std::map<HWND, std::wstring> texts;
    std::map<HWND, bool> typed; // the text was last set by the user
    std::map<HWND, Bar> bars;
    std::map<uintptr_t, std::wstring> faces; // of each font made
    bool active = false;                     // the dialog is the active window
    HWND focus = NULL;
    std::set<HWND> pushed;   // buttons in the pushed state (BM_SETSTATE)
    std::set<HWND> readOnly; // edit boxes that take no typing
    std::set<int> held;      // virtual keys held down
    int tips = 0;            // tooltip windows made
    std::map<HWND, std::wstring> tipTexts;
    std::map<HWND, HWND> tipOver; // the tip that shows over each tool
    std::map<uintptr_t, std::string>
        looks; // of each brush and pen made: colour, or style width colour
    std::map<uintptr_t, std::string> pictures; // the resource of each bitmap loaded
    std::vector<Call> drawn;
    // The contexts between BeginPaint and EndPaint; drawing on others, such as a memory context,
    // stays out of drawn.
    std::set<uintptr_t> paintDcs;
    int leftHolding = 0;
    std::set<HWND> noInputMethod;
    std::map<uintptr_t, std::string> images; // of each icon loaded: resource wxh
    std::map<int, std::string> icons;        // the dialog's, by size
};

// Reset and Restore assign to this same object, so the reference stays good, but one to an element
// of its maps or vectors may not survive them.
World &W()
{
    static World world;
    return world;
}

// Collects the digits from the lowest up, pads with zeros, then turns them round. digits is a
// minimum: Hex(0x7F, 4) collects "F7", pads it to "F700" and gives "0x007F", while a longer value
// keeps all its digits.
std::string Hex(uintptr_t v, int digits = 8)
{
    // As "0x%0*llX" would, without the cost of a formatted print in every call.
    char reversed[16];
    int n = 0;
    do
        reversed[n++] = "0123456789ABCDEF"[v & 15];
    while ((v >>= 4) != 0);
    while (n < digits && n < 16)
        reversed[n++] = '0';
    // Filled with 'x' so that the second character of the prefix is already in place.
    std::string out(n + 2, 'x');
    out[0] = '0';
    for (int i = 0; i < n; i++)
        out[2 + i] = reversed[n - 1 - i];
    return out;
}

std::string Num(long long v)
{
    return std::to_string(v);
}

// Works on the value alone. Deliver passes lParam through here too, so a plain number equal to a
// known handle is logged as that handle's name: 0x100 reads "dlg".
std::string Name(const void *h)
{
    uintptr_t v = (uintptr_t)h;
    if (v == 0)
        return "0";
    auto it = W().names.find(v);
    return it != W().names.end() ? it->second : Hex(v);
}

// Names run from 1 within each kind, such as "brush1" and "brush2". The kind is more than a label:
// SelectObject looks for it in the name to choose the slot.
uintptr_t NewHandle(const std::string &kind)
{
    uintptr_t h = W().nextHandle++;
    W().names[h] = kind + Num(++W().counters[kind]);
    return h;
}

std::string Quote(const std::string &s)
{
    return "\"" + s + "\"";
}

// With no count it reads up to the terminating zero; with one it takes exactly that many
// characters, zeros included. Characters up to U+FFFF are encoded, one at a time: U+00E9 becomes
// the bytes C3 A9.
std::string Utf8(const WCHAR *s, int count = -1)
{
    std::string out;
    if (!s)
        return "(null)";
    for (int i = 0; count < 0 ? s[i] != 0 : i < count; i++)
    {
        uint32_t c = (uint32_t)s[i];
        if (c < 0x80)
            out += (char)c;
        else if (c < 0x800)
        {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
        else
        {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Rect(const RECT &r)
{
    return "{" + Num(r.left) + "," + Num(r.top) + "," + Num(r.right) + "," + Num(r.bottom) + "}";
}

// Callers record before they act, as a rule, so the messages and calls that a call sets off stand
// after it in the log. An empty recordOnly keeps everything.
void Record(const std::string &fn, std::vector<std::string> args)
{
    const std::set<std::string> &only = W().options.recordOnly;
    if (!only.empty() && !only.count(fn))
        return;
    W().log.push_back(Call{fn, std::move(args), 0, W().now});
}

std::string MessageName(UINT m)
{
    switch (m)
    {
    case WM_INITDIALOG:
        return "WM_INITDIALOG";
    case WM_PAINT:
        return "WM_PAINT";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_COMMAND:
        return "WM_COMMAND";
    case WM_TIMER:
        return "WM_TIMER";
    case WM_HSCROLL:
        return "WM_HSCROLL";
    case WM_SETCURSOR:
        return "WM_SETCURSOR";
    case WM_SETICON:
        return "WM_SETICON";
    case WM_QUIT:
        return "WM_QUIT";
    case WM_KEYDOWN:
        return "WM_KEYDOWN";
    case BM_SETSTATE:
        return "BM_SETSTATE";
    case BM_GETSTATE:
        return "BM_GETSTATE";
    case EM_SETREADONLY:
        return "EM_SETREADONLY";
    }
    // A message without a name is logged by number, so naming another one above changes the text
    // that expected tables have to contain.
    return Hex(m, 4);
}

bool IsEdit(HWND h)
{
    for (int id = 1001; id <= 1004; id++)
        if (h == Control(id))
            return true;
    return false;
}

// Undoes Control: 0x103E9 gives 1001. The cast keeps the low 16 bits of whatever is left, so for a
// handle that is no control the result means nothing; check with IsControl or IsEdit.
WORD IdOf(HWND h)
{
    return (WORD)((uintptr_t)h - 0x10000);
}

bool IsControl(HWND h)
{
    return (uintptr_t)h >= (uintptr_t)Control(1000) && (uintptr_t)h <= (uintptr_t)Control(1044);
}

// The focus moves: an edit box reports losing it, then one reports gaining it.
void MoveFocus(HWND h)
{
    HWND old = W().focus;
    if (old == h)
        return;
    // Set before either report, so that a handler calling GetFocus sees the new window, and one
    // that sets the same focus again returns at the test above instead of reporting twice.
    W().focus = h;
    if (IsEdit(old))
        fake::Deliver(kDialog, WM_COMMAND, MAKEWPARAM(IdOf(old), EN_KILLFOCUS), (LPARAM)old);
    if (IsEdit(h))
        fake::Deliver(kDialog, WM_COMMAND, MAKEWPARAM(IdOf(h), EN_SETFOCUS), (LPARAM)h);
}

// The window becomes active for the first time: the dialog manager gives
// the focus to its first tab stop, the number box.
void Activate()
{
    if (W().active)
        return;
    // Set before the focus moves: the EN_SETFOCUS report may lead the program to SetFocus, which
    // calls Activate again and must find the window active.
    W().active = true;
    MoveFocus(Control(1001));
}

MSG Message(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    MSG msg = {};
    msg.hwnd = h;
    msg.message = m;
    msg.wParam = wp;
    msg.lParam = lp;
    return msg;
}

void Post(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    W().posted.push_back(Message(h, m, wp, lp));
}

// Makes the state of a context at its first use, with the stock objects selected. The reference
// holds until EndPaint drops the entry.
DcState &Dc(uintptr_t h)
{
    auto it = W().dcs.find(h);
    if (it == W().dcs.end())
    {
        // The stock names must contain the same kind words as made objects, so that selecting one
        // again puts it back in its own slot; "stockbitmap" lands in the bitmap slot, the one used
        // when no other kind fits.
        W().names[0x10] = "stockbrush";
        W().names[0x11] = "stockpen";
        W().names[0x12] = "stockbitmap";
        W().names[kSystemFont] = "systemfont";
        W().looks[0x10] = "0x00FFFFFF";     // the white brush
        W().looks[0x11] = "0 1 0x00000000"; // the black pen
        W().faces[kSystemFont] = L"System";
        it = W().dcs.emplace(h, DcState{0x10, 0x11, 0x12, kSystemFont}).first;
    }
    return it->second;
}

// A drawing on a device context of BeginPaint, with what it was drawn with;
// on any other it is not seen.
void Draw(HDC hdc, const std::string &fn, std::vector<std::string> args)
{
    // Nor where only some calls are kept: the fuzzer reads no drawing.
    if (!W().paintDcs.count((uintptr_t)hdc) || !W().options.recordOnly.empty())
        return;
    args.insert(args.begin(), Name(hdc));
    W().drawn.push_back(Call{fn, std::move(args), 0, W().now});
}

// Entries leave dcs only in EndPaint, so an object selected into a memory context counts as held
// until another takes its place there.
bool Selected(uintptr_t obj)
{
    for (auto &dc : W().dcs)
        if (dc.second.brush == obj || dc.second.pen == obj || dc.second.bitmap == obj ||
            dc.second.font == obj)
            return true;
    return false;
}

} // namespace

// Pure arithmetic, with no check that the control exists: 1036 gives 0x1040C. GetDlgItem is where
// the range 1000 to 1044 is enforced.
HWND Control(int id)
{
    return (HWND)(uintptr_t)(0x10000 + id);
}

// The options fall back to their defaults as well, so a test changes Settings() after this call.
// The copy made by Save is left alone.
void Reset(DLGPROC proc)
{
    W() = World();
    W().proc = proc;
    W().names[(uintptr_t)kDialog] = "dlg";
    W().names[(uintptr_t)kInstance] = "inst";
    for (int id = 1000; id <= 1044; id++)
        W().names[(uintptr_t)Control(id)] = "ctl" + Num(id);
}

// Apart from W(), so that Reset does not touch it. Until the first Save it is an empty World,
// without procedure or names.
static World s_saved;

// Copies the log along with the rest; clear it first if later runs should begin with an empty one.
void Save()
{
    s_saved = W();
}

void Restore()
{
    W() = s_saved;
}

// Part of the World, so Restore also undoes changes made here since Save, such as a messageBox
// function put in by one run.
Options &Settings()
{
    return W().options;
}

// The live log, not a copy: it grows with each recorded call, and a position kept by the reader
// must go back to 0 after ClearLog.
const std::vector<Call> &Log()
{
    return W().log;
}

void ClearLog()
{
    W().log.clear();
    W().drawn.clear();
}

std::string Format(const Call &call)
{
    std::string s = call.fn + "(";
    for (size_t i = 0; i < call.args.size(); i++)
        s += (i ? ", " : "") + call.args[i];
    return s + ")";
}

// An expected "*" accepts whatever stands in that place, but the number of arguments must still
// agree. The time of the call is not compared.
static bool Matches(const Expect &e, const Call &c)
{
    if (e.fn != c.fn || e.args.size() != c.args.size())
        return false;
    for (size_t i = 0; i < e.args.size(); i++)
        if (e.args[i] != "*" && e.args[i] != c.args[i])
            return false;
    return true;
}

// Expected entries against actual calls, in the order of the log: -1 where one
// side has nothing. An optional entry that does not match is passed over; a
// run of entries in any order takes each call that one of them matches.
struct Pair
{
    int e, a;
    bool ok;
};

// One pass from front to back that does not go back on a choice. Expected A, B (optional), C
// against actual A, C pairs A, passes over B and pairs C, with no failure.
static std::vector<Pair> Align(const std::vector<Expect> &expected, const std::vector<Call> &actual)
{
    std::vector<Pair> pairs;
    size_t i = 0, j = 0;
    while (i < expected.size())
    {
        if (expected[i].flags & kAnyOrder)
        {
            size_t end = i;
            // A run takes in the neighbouring entries marked kAnyOrder and stops before one that
            // also has kNewRun, so that two runs can stand side by side without merging.
            while (end < expected.size() && (expected[end].flags & kAnyOrder) &&
                   (end == i || !(expected[end].flags & kNewRun)))
                end++;
            // An entry is used up by the first call it matches, so a call expected twice needs two
            // entries.
            std::vector<bool> met(end - i, false);
            for (; j < actual.size(); j++)
            {
                size_t k = i;
                while (k < end && (met[k - i] || !Matches(expected[k], actual[j])))
                    k++;
                // A call that no unused entry matches closes the run and is not consumed; the
                // entries after the run start from it.
                if (k == end)
                    break;
                met[k - i] = true;
                pairs.push_back({(int)k, (int)j, true});
            }
            for (size_t k = i; k < end; k++)
                if (!met[k - i] && !(expected[k].flags & kOptional))
                    pairs.push_back({(int)k, -1, false});
            i = end;
        }
        else if (j < actual.size() && Matches(expected[i], actual[j]))
            pairs.push_back({(int)i++, (int)j++, true});
        else if (expected[i].flags & kOptional)
            i++;
        else
        {
            // Both sides move on after a mismatch, so one wrong call spoils one line. A missing
            // call, though, sets the lines after it against the wrong partners.
            pairs.push_back({(int)i++, j < actual.size() ? (int)j : -1, false});
            if (j < actual.size())
                j++;
        }
    }
    // Calls left over after the table ends count as failures too.
    for (; j < actual.size(); j++)
        pairs.push_back({-1, (int)j, false});
    return pairs;
}

// Returns an empty string when all pairs agree, and otherwise the whole table with " !" on the
// failed lines. The number is the index in the actual calls, -1 where an expected call did not
// come.
std::string Mismatch(const std::vector<Expect> &expected, const std::vector<Call> &actual)
{
    std::vector<Pair> pairs = Align(expected, actual);
    bool same = true;
    for (const Pair &p : pairs)
        same = same && p.ok;
    if (same)
        return "";
    std::ostringstream out;
    out << "\n    #  expected" << std::string(40, ' ') << "   actual\n";
    for (const Pair &p : pairs)
    {
        std::string e = p.e >= 0 ? Format(expected[p.e]) : "";
        if (p.e >= 0 && (expected[p.e].flags & kOptional))
            e += " (optional)";
        if (p.e >= 0 && (expected[p.e].flags & kAnyOrder))
            e += " (any order)";
        std::string a = p.a >= 0 ? Format(actual[p.a]) : "";
        char num[24];
        snprintf(num, sizeof num, "%4d", p.a);
        out << num << (p.ok ? "  " : " !") << e
            << std::string(e.size() < 48 ? 48 - e.size() : 1, ' ') << "  " << a << "\n";
    }
    return out.str();
}

std::vector<Call> Only(const std::vector<std::string> &fns)
{
    std::vector<Call> out;
    for (const Call &c : W().log)
        if (std::find(fns.begin(), fns.end(), c.fn) != fns.end())
            out.push_back(c);
    return out;
}

// Logs the message with ">" in front, then runs the procedure at once, nested if another message
// is still being handled. Its result only decides whether the defaults below apply; the caller
// gets 0 either way.
LRESULT Deliver(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    Record(">" + MessageName(m), {Name(h), Hex(wp), Name((void *)lp)});
    INT_PTR handled = W().proc ? W().proc(h, m, wp, lp) : FALSE;
    // The dialog manager's default close: a cancel command from the
    // (absent) IDCANCEL button.
    if (!handled && m == WM_CLOSE)
        Post(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    // Its default icon work: the window keeps the icon for that size.
    if (!handled && m == WM_SETICON && h == kDialog)
        W().icons[(int)wp] = W().images[(uintptr_t)lp];
    return 0;
}

void SetEditText(HWND hWnd, const std::wstring &text, bool byUser);

// Replaces the whole text in one go, with one pair of reports rather than a pair for each letter,
// and does not move the focus. A read-only box ignores it.
void Type(int id, const std::wstring &text)
{
    SetEditText(Control(id), text, true);
}

// Reads the World without a log entry, unlike the program's own GetWindowTextW, so that a test can
// look without changing the sequence it compares. A box that was never written reads as empty.
std::wstring Text(int id)
{
    return W().texts[Control(id)];
}

bool Typed(int id)
{
    return W().typed[Control(id)];
}

int ScrollPos(int id)
{
    return W().bars[Control(id)].pos;
}

HWND Focus()
{
    return W().focus;
}

// Skips MoveFocus, so a box that had the focus sends no EN_KILLFOCUS. The new handle is no
// control, and IsChild answers FALSE for it.
HWND FocusOutside()
{
    W().focus = (HWND)NewHandle("window");
    return W().focus;
}

// On a window not yet active the focus passes through the first box: clicking 1036 first brings
// EN_SETFOCUS and then EN_KILLFOCUS from 1001.
void ClickInto(int id)
{
    Activate();
    MoveFocus(Control(id));
}

// The window's push buttons: the keys (every control but the boxes and bars).
static bool IsButton(HWND h)
{
    WORD id = IdOf(h);
    return IsControl(h) && !IsEdit(h) && id != 1000 && id != 1005 && id != 1006;
}

// Down shows it pushed, up clears that look before the click is reported.
static void PushButton(HWND h)
{
    // Together these two lines leave the button out of the set even if the program had pushed it
    // with BM_SETSTATE. A handler that wants it shown down after the click has to push it again.
    W().pushed.insert(h);
    W().pushed.erase(h);
    fake::Deliver(kDialog, WM_COMMAND, MAKEWPARAM(IdOf(h), BN_CLICKED), (LPARAM)h);
}

void Click(int id)
{
    Activate();
    MoveFocus(Control(id));
    PushButton(Control(id));
}

// Acts on whatever has the focus, and does nothing when that is a box, a bar or no window.
void PressSpace()
{
    if (IsButton(W().focus))
        PushButton(W().focus);
}

void Hold(int vk, bool down)
{
    // The casts give both branches the type void; insert and erase return different types, which
    // the conditional could not combine.
    down ? (void)W().held.insert(vk) : (void)W().held.erase(vk);
}

// Builds the message without delivering it. lParam carries a repeat count of 1, the scan code from
// bit 16, the extended flag in bit 24 and the held-down flag in bit 30: scan code 0x2C gives
// 0x002C0001, and 0x402C0001 when repeated.
MSG KeyDown(BYTE scanCode, WPARAM vk, bool repeat, bool extended)
{
    LPARAM lp = 1 | (LPARAM)scanCode << 16 | (extended ? (LPARAM)KF_EXTENDED << 16 : 0) |
                (repeat ? (LPARAM)KF_REPEAT << 16 : 0);
    // With Alt held the platform sends WM_SYSKEYDOWN instead, so call Hold before this.
    UINT m = W().held.count(VK_MENU) ? WM_SYSKEYDOWN : WM_KEYDOWN;
    return Message(W().focus ? W().focus : kDialog, m, vk, lp);
}

void PointAt(int id)
{
    // wParam is the window under the cursor; lParam has the hit-test code in its low word and the
    // mouse message in its high word.
    Deliver(kDialog, WM_SETCURSOR, (WPARAM)Control(id), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

int TipsMade()
{
    return W().tips;
}

std::wstring TipText(HWND hTip)
{
    return W().tipTexts[hTip];
}

// In ascending order of control number, since the set is sorted by handle and Control adds a
// constant.
std::vector<int> PushedKeys()
{
    std::vector<int> ids;
    for (HWND h : W().pushed)
        ids.push_back(IdOf(h));
    return ids;
}

void DeliverPosted()
{
    while (!W().posted.empty())
    {
        // Copied and removed before delivery, because the handler may post more; the loop delivers
        // those as well.
        MSG msg = W().posted.front();
        W().posted.pop_front();
        Deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
}

void QueueInput(UINT m, WPARAM wp, LPARAM lp)
{
    W().input.push_back(Message(kDialog, m, wp, lp));
}

// The next timer due at or before limit, earliest first.
static bool NextTimer(unsigned limit, UINT_PTR *id)
{
    bool found = false;
    // found is tested before *id is read, as the caller passes it uninitialised. Of two timers due
    // at the same moment the one with the lower number goes first.
    for (auto &t : W().timers)
        if (t.second.due <= limit && (!found || t.second.due < W().timers[*id].due))
        {
            *id = t.first;
            found = true;
        }
    return found;
}

// Delivers the ticks one by one, each at its own time: with a period of 200 set at 0, Advance(500)
// ticks at 200 and 400 and ends at 500. Timers that a handler sets are included if they fall due
// before the end.
void Advance(unsigned ms)
{
    unsigned end = W().now + ms;
    UINT_PTR id;
    while (NextTimer(end, &id))
    {
        Timer &t = W().timers[id];
        W().now = t.due;
        // Moved on before delivery, so that a handler that kills or restarts the timer has the
        // last word. t must not be used after Deliver, which may have erased it.
        t.due += t.period;
        Deliver(kDialog, WM_TIMER, id, 0);
    }
    W().now = end;
}

// The clock moves first, then a timer that fell due ticks once however many periods were missed.
// With a period of 200 due at 200, Busy(700) gives one tick at 700 and the next is due at 800.
void Busy(unsigned ms)
{
    W().now += ms;
    // The numbers are gathered before any delivery, since a handler may add or remove timers and
    // upset a loop over the map.
    std::vector<UINT_PTR> due;
    for (auto &t : W().timers)
        if (t.second.due <= W().now)
        {
            due.push_back(t.first);
            while (t.second.due <= W().now)
                t.second.due += t.second.period;
        }
    for (UINT_PTR id : due)
        Deliver(kDialog, WM_TIMER, id, 0);
}

unsigned Now()
{
    return W().now;
}

bool TimerRunning(UINT_PTR id)
{
    return W().timers.count(id) != 0;
}

bool WindowVisible()
{
    return W().visible;
}

bool QuitPosted()
{
    return W().quit;
}

int LiveObjects()
{
    return (int)W().live.size();
}

std::string ScrollRange(int id)
{
    const Bar &bar = W().bars[Control(id)];
    return Num(bar.min) + ".." + Num(bar.max);
}

// The set lists the windows without an input method, so a window no call has touched has one.
bool InputMethod(HWND h)
{
    return W().noInputMethod.count(h) == 0;
}

// The size is the wParam of WM_SETICON. The answer is the text LoadImageW made, ending for example
// in "16x16", or empty when no icon was set for that size.
std::string Icon(int size)
{
    return W().icons[size];
}

unsigned TimerPeriod(UINT_PTR id)
{
    auto it = W().timers.find(id);
    return it == W().timers.end() ? 0 : it->second.period;
}

std::wstring TipOver(int id)
{
    auto it = W().tipOver.find(Control(id));
    return it == W().tipOver.end() ? L"" : W().tipTexts[it->second];
}

const std::vector<Call> &Drawn()
{
    return W().drawn;
}

int PaintedDcsLeftHolding()
{
    return W().leftHolding;
}

} // namespace fake

using namespace fake;

// KERNEL

int lstrlenW(LPCWSTR lpString)
{
    int n = 0;
    while (lpString && lpString[n])
        n++;
    return n;
}

// iMaxLength counts the terminator, so at most iMaxLength - 1 characters are copied. It must be at
// least 1, as the terminator is written in any case.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength)
{
    int i = 0;
    for (; i < iMaxLength - 1 && lpString2[i]; i++)
        lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}

// Rounded, as the platform's.
int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    long long product = (long long)nNumber * nNumerator;
    // Takes the sign of the product, so that the truncating division rounds to the nearest, halves
    // away from zero: 5 * 6 / 4 is (30 + 2) / 4 = 8, and -5 * 6 / 4 is (-30 - 2) / 4 = -8.
    long long half = (product < 0) != (nDenominator < 0) ? -(nDenominator / 2) : nDenominator / 2;
    return (int)((product + half) / nDenominator);
}

// USER

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    Record("CreateDialogParamW", {Name(hInstance), Quote(Utf8(lpTemplateName)), Name(hWndParent),
                                  lpDialogFunc ? "proc" : "0", Num(dwInitParam)});
    if (W().options.bCreateFails)
        return NULL;
    W().proc = lpDialogFunc;
    // Runs before the handle is returned, so the program's initialisation cannot yet rely on a
    // variable that takes this call's result. The window is not visible until ShowWindow.
    Deliver(kDialog, WM_INITDIALOG, 0, dwInitParam);
    return kDialog;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    Record("ShowWindow", {Name(hWnd), Num(nCmdShow)});
    if (hWnd != kDialog)
        return FALSE;
    W().visible = W().shown = nCmdShow != 0;
    // Shown, the dialog is activated unless it already is.
    if (W().visible)
        Activate();
    return FALSE;
}

// The window and the filter numbers are logged but select nothing.
BOOL GetMessageW(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    Record("GetMessageW", {Name(hWnd), Num(wMsgFilterMin), Num(wMsgFilterMax)});
    // Posted messages, then input, then the quit message, then timers.
    UINT_PTR id;
    if (!W().posted.empty())
    {
        *lpMsg = W().posted.front();
        W().posted.pop_front();
    }
    else if (!W().input.empty())
    {
        *lpMsg = W().input.front();
        W().input.pop_front();
    }
    else if (W().quit)
    {
        *lpMsg = MSG();
        lpMsg->message = WM_QUIT;
        lpMsg->wParam = (WPARAM)W().quitCode;
        return 0;
    }
    else if (NextTimer(~0u, &id))
    {
        Timer &t = W().timers[id];
        // The clock jumps to the tick, so a message loop runs through its timers without waiting.
        W().now = t.due;
        t.due += t.period;
        *lpMsg = Message(kDialog, WM_TIMER, id, 0);
    }
    else
    {
        // Nothing would ever arrive: a real loop would block for good.
        Record("GetMessageW: nothing left to read", {});
        // The platform's error result. It is not 0, so a loop ends here only if it tests for a
        // result above zero.
        return -1;
    }
    return TRUE;
}

BOOL TranslateMessage(const MSG *lpMsg)
{
    Record("TranslateMessage", {MessageName(lpMsg->message)});
    return FALSE;
}

LRESULT DispatchMessageW(const MSG *lpMsg)
{
    return Deliver(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg == TTM_ADDTOOLW || Msg == TTM_UPDATETIPTEXTW)
    {
        const TOOLINFOW *ti = (const TOOLINFOW *)lParam;
        // Copied at once, so the caller's buffer may change afterwards. lpszText has to be a real
        // string, and a tip window has one text, whatever number of tools it serves.
        W().tipTexts[hWnd] = ti->lpszText;
        W().tipOver[(HWND)ti->uId] = hWnd; // the tool is a window (TTF_IDISHWND)
        Record("SendMessageW",
               {Name(hWnd), Msg == TTM_ADDTOOLW ? "TTM_ADDTOOLW" : "TTM_UPDATETIPTEXTW",
                "{" + Num(ti->cbSize) + "," + Hex(ti->uFlags, 2) + "," + Name(ti->hwnd) + "," +
                    Name((void *)ti->uId) + "," + Quote(Utf8(ti->lpszText)) + "}"});
        return TRUE;
    }
    Record("SendMessageW",
           {Name(hWnd), MessageName(Msg), Num((long long)wParam), Name((void *)lParam)});
    // Handled inside the call, like a sent message on the platform, with a result of 0.
    if (hWnd == kDialog)
        return Deliver(hWnd, Msg, wParam, lParam);
    // Changes the look alone; no WM_COMMAND follows, unlike a click.
    if (Msg == BM_SETSTATE && IsControl(hWnd))
        wParam ? (void)W().pushed.insert(hWnd) : (void)W().pushed.erase(hWnd);
    if (Msg == BM_GETSTATE)
        return W().pushed.count(hWnd) ? BST_PUSHED : 0;
    if (Msg == EM_SETREADONLY && IsEdit(hWnd))
        wParam ? (void)W().readOnly.insert(hWnd) : (void)W().readOnly.erase(hWnd);
    return 0;
}

// Hides the window and no more: timers run on, and the message loop ends through PostQuitMessage.
BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    Record("EndDialog", {Name(hDlg), Num(nResult)});
    if (hDlg == kDialog)
        W().visible = false;
    return TRUE;
}

void PostQuitMessage(int nExitCode)
{
    Record("PostQuitMessage", {Num(nExitCode)});
    // A flag instead of a queued message, so that GetMessageW can hand out posted messages and
    // input first.
    W().quit = true;
    W().quitCode = nExitCode;
}

HWND GetFocus(void)
{
    Record("GetFocus", {});
    return W().focus;
}

HWND SetFocus(HWND hWnd)
{
    Record("SetFocus", {Name(hWnd)});
    // Taken before activation: the first SetFocus on an inactive window returns NULL, although the
    // focus passes through box 1001 on its way.
    HWND old = W().focus;
    if (hWnd != kDialog && !IsControl(hWnd))
        return NULL;
    // Focusing a window of an inactive dialog activates it first.
    Activate();
    MoveFocus(hWnd);
    return old;
}

BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    Record("IsChild", {Name(hWndParent), Name(hWnd)});
    return hWndParent == kDialog && IsControl(hWnd);
}

SHORT GetKeyState(int nVirtKey)
{
    Record("GetKeyState", {Hex(nVirtKey, 2)});
    // The top bit makes the SHORT negative, so testing for a value below 0 and testing the bit
    // 0x8000 both work.
    return W().held.count(nVirtKey) ? (SHORT)0x8000 : 0;
}

BOOL ImmAssociateContextEx(HWND hWnd, HIMC hIMC, DWORD dwFlags)
{
    Record("ImmAssociateContextEx", {Name(hWnd), Name(hIMC), Hex(dwFlags, 2)});
    // None for the window and its children, or the default one for this window.
    if ((dwFlags & IACE_CHILDREN) && hIMC == NULL)
    {
        // Taking the method from the dialog takes it from all its controls; a later call with
        // IACE_DEFAULT gives it back to a single one. In the opposite order the box would lose it
        // again.
        W().noInputMethod.insert(hWnd);
        if (hWnd == kDialog)
            for (int id = 1000; id <= 1044; id++)
                W().noInputMethod.insert(Control(id));
    }
    if (dwFlags & IACE_DEFAULT)
        W().noInputMethod.erase(hWnd);
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Record("GetDlgItem", {Name(hDlg), Num(nIDDlgItem)});
    return hDlg == kDialog && nIDDlgItem >= 1000 && nIDDlgItem <= 1044 ? Control(nIDDlgItem) : NULL;
}

BOOL IsRectEmpty(const RECT *lprc)
{
    return lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}

// Dialog units are quarters of the base width and eighths of the base height. With base units of 6
// and 13, 10 across becomes 15 and 10 down becomes 16 (130 / 8 = 16.25).
BOOL MapDialogRect(HWND hDlg, RECT *lpRect)
{
    Record("MapDialogRect", {Name(hDlg), Rect(*lpRect)});
    const Options &o = W().options;
    lpRect->left = MulDiv(lpRect->left, o.nBaseUnitX, 4);
    lpRect->right = MulDiv(lpRect->right, o.nBaseUnitX, 4);
    lpRect->top = MulDiv(lpRect->top, o.nBaseUnitY, 8);
    lpRect->bottom = MulDiv(lpRect->bottom, o.nBaseUnitY, 8);
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, RECT *lpRect)
{
    Record("GetClientRect", {Name(hWnd)});
    *lpRect = W().options.rcClient;
    return TRUE;
}

// A single-line edit box takes a new text and reports it to its parent at
// once, whether the program or the user changed it, and even when it is the same.
void fake::SetEditText(HWND hWnd, const std::wstring &text, bool byUser)
{
    if (!IsEdit(hWnd) || (byUser && W().readOnly.count(hWnd)))
        return;
    // Text and flag are stored before the reports, so a handler that reads the box gets the new
    // text. If it writes the box in turn, those reports come nested, between or after these.
    W().texts[hWnd] = text;
    W().typed[hWnd] = byUser;
    WORD id = IdOf(hWnd);
    Deliver(kDialog, WM_COMMAND, MAKEWPARAM(id, EN_UPDATE), (LPARAM)hWnd);
    Deliver(kDialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), (LPARAM)hWnd);
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    Record("SetWindowTextA", {Name(hWnd), Quote(lpString)});
    std::wstring text;
    for (const char *p = lpString; *p; p++)
        text += (WCHAR)(unsigned char)*p; // the program writes only ASCII here
    SetEditText(hWnd, text, false);
    return TRUE;
}

// The call is logged for whatever window it names, but only the edit boxes keep a text and report
// it.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    Record("SetWindowTextW", {Name(hWnd), Quote(Utf8(lpString))});
    SetEditText(hWnd, lpString, false);
    return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    Record("GetWindowTextW", {Name(hWnd), Num(nMaxCount)});
    if (nMaxCount <= 0)
        return 0;
    // nMaxCount includes the terminator: "127" read with 3 gives "12" and returns 2.
    std::wstring text = W().texts[hWnd].substr(0, nMaxCount - 1);
    std::copy(text.begin(), text.end(), lpString);
    lpString[text.size()] = 0;
    return (int)text.size();
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, void *hMenu,
                     HINSTANCE hInstance, LPVOID lpParam)
{
    Record("CreateWindowExW", {Hex(dwExStyle), Quote(Utf8(lpClassName)), Quote(Utf8(lpWindowName)),
                               Hex(dwStyle), Num(X), Num(Y), Num(nWidth), Num(nHeight),
                               Name(hWndParent), Name(hMenu), Name(hInstance), Name(lpParam)});
    // Whatever the class, a window made here is counted and named as a tip.
    W().tips++;
    return (HWND)NewHandle("tip");
}

int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...)
{
    va_list ap;
    va_start(ap, lpFmt);
    int n = vsnprintf(lpOut, 1024, lpFmt, ap); // wsprintf's own limit
    va_end(ap);
    Record("wsprintfA", {Quote(lpFmt), Quote(lpOut)});
    return n;
}

// A scroll bar control keeps its position within its range.
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw)
{
    Record("SetScrollPos", {Name(hWnd), Num(nBar), Num(nPos), Num(bRedraw)});
    Bar &bar = W().bars[hWnd];
    int old = bar.pos;
    // For a range of 1 to 10, position 12 becomes 10. Until SetScrollRange is called the range is
    // 0 to 0, so the position stays at 0; set the range first.
    bar.pos = std::min(std::max(nPos, bar.min), bar.max);
    return old;
}

int GetScrollPos(HWND hWnd, int nBar)
{
    Record("GetScrollPos", {Name(hWnd), Num(nBar)});
    return W().bars[hWnd].pos;
}

BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw)
{
    Record("SetScrollRange", {Name(hWnd), Num(nBar), Num(nMinPos), Num(nMaxPos), Num(bRedraw)});
    Bar &bar = W().bars[hWnd];
    bar.min = nMinPos;
    bar.max = nMaxPos;
    // A new range can move the position by itself: a fresh bar at 0 given the range 1 to 127
    // stands at 1.
    bar.pos = std::min(std::max(bar.pos, bar.min), bar.max);
    return TRUE;
}

// No WM_PAINT follows from this; a test that wants painting delivers the message itself.
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase)
{
    Record("InvalidateRect", {Name(hWnd), lpRect ? Rect(*lpRect) : "0", Num(bErase)});
    return TRUE;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    Record("SetTimer", {Name(hWnd), Num(nIDEvent), Num(uElapse), lpTimerFunc ? "proc" : "0"});
    // Setting a timer that already runs starts its wait again: 200 ms set at 0 and again at 150
    // ticks first at 350. Timers are told apart by number alone, and their ticks go to the dialog,
    // not to a callback.
    W().timers[nIDEvent] = Timer{uElapse, W().now + uElapse};
    return nIDEvent;
}

// The simulated clock, which is 0 after Reset and stands still while a handler runs, unless
// something the handler calls moves it.
DWORD GetTickCount(void)
{
    Record("GetTickCount", {});
    return W().now;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    Record("KillTimer", {Name(hWnd), Num(uIDEvent)});
    return W().timers.erase(uIDEvent) != 0;
}

// The test's function may advance the clock or deliver messages; what they cause is logged between
// the two entries, which shows that it happened while the box was open.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    Record("MessageBoxW", {Name(hWnd), Quote(Utf8(lpText)), Quote(Utf8(lpCaption)), Hex(uType)});
    int answer = W().options.messageBox(); // the box's own loop runs in here
    Record("MessageBoxW returns", {Num(answer)});
    return answer;
}

HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName)
{
    Record("LoadBitmapA", {Name(hInstance), Quote(lpBitmapName)});
    // The name is compared as text, so it has to be a string and not a numbered resource.
    if (W().options.bPictureMissing || strcmp(lpBitmapName, "MYBMP") != 0)
        return NULL;
    uintptr_t h = NewHandle("bitmap");
    W().live.insert(h);
    W().pictures[h] = lpBitmapName;
    return (HBITMAP)h;
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    Record("LoadImageW",
           {Name(hInst), Quote(Utf8(name)), Num(type), Num(cx), Num(cy), Num(fuLoad)});
    // Not entered in live, so icons do not count in LiveObjects.
    uintptr_t h = NewHandle("icon");
    W().images[h] = Utf8(name) + " " + Num(cx) + "x" + Num(cy);
    return (HANDLE)h;
}

// Small icons are 16 either way; whatever else is asked for gives 32. The call is not logged.
int GetSystemMetrics(int nIndex)
{
    return nIndex == SM_CXSMICON || nIndex == SM_CYSMICON ? 16 : 32;
}

HDC GetDC(HWND hWnd)
{
    Record("GetDC", {Name(hWnd)});
    return (HDC)NewHandle("windc");
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    Record("ReleaseDC", {Name(hWnd), Name(hDC)});
    return 1;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT *lpPaint)
{
    Record("BeginPaint", {Name(hWnd)});
    *lpPaint = PAINTSTRUCT();
    lpPaint->hdc = (HDC)NewHandle("paintdc");
    // With bNothingInvalid the context is still handed out, but the rectangle to paint is empty.
    lpPaint->rcPaint = W().options.bNothingInvalid ? RECT() : W().options.rcClient;
    W().paintDcs.insert((uintptr_t)lpPaint->hdc);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint)
{
    Record("EndPaint", {Name(hWnd), Name(lpPaint->hdc)});
    auto it = W().dcs.find((uintptr_t)lpPaint->hdc);
    // A context without an entry had nothing selected into it. Colours are not checked, only the
    // four objects.
    if (it != W().dcs.end() && (it->second.brush != 0x10 || it->second.pen != 0x11 ||
                                it->second.bitmap != 0x12 || it->second.font != kSystemFont))
        W().leftHolding++;
    W().dcs.erase((uintptr_t)lpPaint->hdc);
    W().paintDcs.erase((uintptr_t)lpPaint->hdc);
    return TRUE;
}

// GDI

HDC CreateCompatibleDC(HDC hdc)
{
    Record("CreateCompatibleDC", {Name(hdc)});
    return (HDC)NewHandle("memdc");
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    Record("SelectObject", {Name(hdc), Name(h)});
    if (!h)
        return NULL;
    DcState &dc = Dc((uintptr_t)hdc);
    // The kind is read from the handle's name: "pen2" goes to the pen slot. What is neither brush,
    // pen nor font is taken for a bitmap, so a new kind of object needs a test of its own here.
    std::string name = Name(h);
    uintptr_t *slot = &dc.bitmap;
    if (name.find("brush") != std::string::npos)
        slot = &dc.brush;
    else if (name.find("pen") != std::string::npos)
        slot = &dc.pen;
    else if (name.find("font") != std::string::npos)
        slot = &dc.font;
    uintptr_t old = *slot;
    *slot = (uintptr_t)h;
    return (HGDIOBJ)old;
}

BOOL DeleteObject(HGDIOBJ ho)
{
    Record("DeleteObject", {Name(ho)});
    // A selected object cannot be deleted; it stays behind.
    if (Selected((uintptr_t)ho))
        return FALSE;
    // TRUE once for each object: a second delete, or a stock object, finds nothing in live.
    return W().live.erase((uintptr_t)ho) != 0;
}

int GetObjectA(HANDLE h, int c, LPVOID pv)
{
    Record("GetObjectA", {Name(h), Num(c)});
    if (!h || c != (int)sizeof(BITMAP))
        return 0;
    // The same picture for whatever handle is asked about: 350 by 263 at 32 bits, hence 350 * 4 =
    // 1400 bytes a row.
    BITMAP bm = {0, 350, 263, 1400, 1, 32, NULL};
    memcpy(pv, &bm, sizeof bm);
    return c;
}

HGDIOBJ GetStockObject(int i)
{
    Record("GetStockObject", {Num(i)});
    if (i != SYSTEM_FONT)
        return NULL;
    Dc(0); // names the stock objects
    return (HGDIOBJ)kSystemFont;
}

// The system font of a system whose code page is not Japanese.
int GetObjectW(HANDLE h, int c, LPVOID pv)
{
    Record("GetObjectW", {Name(h), Num(c)});
    if ((uintptr_t)h != kSystemFont || c != (int)sizeof(LOGFONTW))
        return 0;
    LOGFONTW lf = {16, 7, 0, 0, 700, 0, 0, 0, 0 /* ANSI_CHARSET */, 0, 0, 0, 0, L"System"};
    memcpy(pv, &lf, sizeof lf);
    return c;
}

HFONT CreateFontIndirectW(const LOGFONTW *lplf)
{
    Record("CreateFontIndirectW", {Num(lplf->lfHeight), Num(lplf->lfWidth), Num(lplf->lfWeight),
                                   Num(lplf->lfCharSet), Quote(Utf8(lplf->lfFaceName))});
    uintptr_t h = NewHandle("font");
    W().live.insert(h);
    // An empty name with the Japanese character set leaves the choice to the platform, which the
    // options supply. Another name is kept as asked, even if no such face is listed.
    W().faces[h] = lplf->lfFaceName[0] == 0 && lplf->lfCharSet == SHIFTJIS_CHARSET
                       ? W().options.unnamedJapaneseFace
                       : std::wstring(lplf->lfFaceName);
    return (HFONT)h;
}

int EnumFontFamiliesExW(HDC hdc, LOGFONTW *lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam,
                        DWORD dwFlags)
{
    Record("EnumFontFamiliesExW", {Name(hdc), Num(lpLogfont->lfCharSet),
                                   Quote(Utf8(lpLogfont->lfFaceName)), Num(dwFlags)});
    // The result when there are no faces; otherwise it is the callback's last answer, and a 0 from
    // it ends the listing early.
    int result = 1;
    for (const std::wstring &face : W().options.japaneseFaces)
    {
        LOGFONTW lf = {};
        lf.lfCharSet = lpLogfont->lfCharSet;
        lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
        TEXTMETRICW tm = {};
        result = lpProc(&lf, &tm, 4 /* TRUETYPE_FONTTYPE */, lParam);
        if (result == 0)
            break;
    }
    return result;
}

// The glyphs of the font selected into hdc: all of them, or none.
DWORD GetGlyphIndicesW(HDC hdc, LPCWSTR lpstr, int c, WORD *pgi, DWORD fl)
{
    Record("GetGlyphIndicesW", {Name(hdc), Quote(Utf8(lpstr, c)), Num(c), Hex(fl)});
    std::wstring face = W().faces[Dc((uintptr_t)hdc).font];
    bool has = W().options.facesWithGlyphs.count(face) != 0;
    // Present glyphs are just numbered from 1, so three characters give 1, 2, 3. A missing one is
    // 0xFFFF, the platform's mark for it, whatever fl asks for.
    for (int i = 0; i < c; i++)
        pgi[i] = has ? (WORD)(i + 1) : 0xFFFF;
    return (DWORD)c;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    Record("CreateSolidBrush", {Hex(color)});
    uintptr_t h = NewHandle("brush");
    W().live.insert(h);
    W().looks[h] = Hex(color);
    return (HBRUSH)h;
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    Record("CreatePen", {Num(iStyle), Num(cWidth), Hex(color)});
    uintptr_t h = NewHandle("pen");
    W().live.insert(h);
    // The same form as the stock pen's look in Dc, so a made pen with equal values compares equal
    // in Drawn.
    W().looks[h] = Num(iStyle) + " " + Num(cWidth) + " " + Hex(color);
    return (HPEN)h;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    Record("Rectangle", {Name(hdc), Num(left), Num(top), Num(right), Num(bottom)});
    const DcState &dc = Dc((uintptr_t)hdc);
    // Seen twice: the log has the call as made, while Drawn has the colours in force, which do not
    // depend on the numbering of brushes and pens.
    Draw(hdc, "Rectangle",
         {Rect(RECT{left, top, right, bottom}), W().looks[dc.brush], W().looks[dc.pen]});
    return TRUE;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    Record("SetBkColor", {Name(hdc), Hex(color)});
    COLORREF old = Dc((uintptr_t)hdc).bk;
    Dc((uintptr_t)hdc).bk = color;
    return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    Record("SetTextColor", {Name(hdc), Hex(color)});
    COLORREF old = Dc((uintptr_t)hdc).text;
    Dc((uintptr_t)hdc).text = color;
    return old;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c)
{
    Record("TextOutW", {Name(hdc), Num(x), Num(y), Quote(Utf8(lpString, c)), Num(c)});
    const DcState &dc = Dc((uintptr_t)hdc);
    Draw(hdc, "TextOutW",
         {Num(x), Num(y), Quote(Utf8(lpString, c)), Quote(Utf8(W().faces[dc.font].c_str())),
          Hex(dc.text), Hex(dc.bk)});
    return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    Record("BitBlt",
           {Name(hdc), Num(x), Num(y), Num(cx), Num(cy), Name(hdcSrc), Num(x1), Num(y1), Hex(rop)});
    // An empty area puts nothing on the window, so it appears in the log but not in Drawn. The
    // picture is found through the bitmap selected into the source context.
    if (cx > 0 && cy > 0)
        Draw(hdc, "BitBlt",
             {Num(x), Num(y), Num(cx), Num(cy), Quote(W().pictures[Dc((uintptr_t)hdcSrc).bitmap]),
              Num(x1), Num(y1), Hex(rop)});
    return TRUE;
}

// Common controls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce)
{
    Record("InitCommonControlsEx", {Num(picce->dwSize), Hex(picce->dwICC)});
    return TRUE;
}

HWND CreateToolbarEx(HWND hwnd, DWORD ws, UINT wID, int nBitmaps, HINSTANCE hBMInst, UINT_PTR wBMID,
                     LPCTBBUTTON lpButtons, int iNumButtons, int dxButton, int dyButton,
                     int dxBitmap, int dyBitmap, UINT uStructSize)
{
    // The buttons become a single argument, one group in braces for each, so that a table can
    // compare them all as one text.
    std::string buttons;
    for (int i = 0; i < iNumButtons; i++)
        buttons += "{" + Num(lpButtons[i].iBitmap) + "," + Num(lpButtons[i].idCommand) + "," +
                   Hex(lpButtons[i].fsState, 2) + "," + Hex(lpButtons[i].fsStyle, 2) + "," +
                   Num((long long)lpButtons[i].dwData) + "," + Num(lpButtons[i].iString) + "}";
    Record("CreateToolbarEx", {Name(hwnd), Hex(ws), Num(wID), Num(nBitmaps), Name(hBMInst),
                               Num((long long)wBMID), buttons, Num(iNumButtons), Num(dxButton),
                               Num(dyButton), Num(dxBitmap), Num(dyBitmap), Num(uStructSize)});
    uintptr_t h = NewHandle("toolbar");
    return (HWND)h;
}

// MIDI output

MMRESULT midiOutOpen(HMIDIOUT *phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen)
{
    // The cast logs MIDI_MAPPER as -1.
    Record("midiOutOpen", {Num((int)uDeviceID), Num((long long)dwCallback),
                           Num((long long)dwInstance), Hex(fdwOpen)});
    // On failure the port is NULL, and the program's later MIDI calls are logged as going to "0".
    if (W().options.bMidiOpenFails)
    {
        *phmo = NULL;
        return 2; // MMSYSERR_BADDEVICEID
    }
    *phmo = (HMIDIOUT)NewHandle("port");
    return MMSYSERR_NOERROR;
}

// Logged before the handle is looked at, so messages sent without an open port can be seen too;
// they return an error.
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    Record("midiOutShortMsg", {Name(hmo), Hex(dwMsg)});
    return hmo ? MMSYSERR_NOERROR : 5; // MMSYSERR_INVALHANDLE
}

MMRESULT midiOutReset(HMIDIOUT hmo)
{
    Record("midiOutReset", {Name(hmo)});
    return hmo ? MMSYSERR_NOERROR : 5;
}
