// Drives the window's procedure on the stand-in platform with arbitrary
// sequences of messages, as any program on the desktop may send them, with the
// user's typing, timer ticks and the passing of time between, and checks after
// every message what must hold whatever arrives.
#include <windows.h>
#include <commctrl.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/dialog.h"
#include "midi/keys.h"
#include "midi/names.h"
#include "keys.h"
#include "recorder.h"
#include "resources/resource.h"
#include "state/appstate.h"

namespace
{

// The input, read a little at a time; once it runs out, every read is 0.
struct Input
{
    const uint8_t *p, *end;

    bool More() const
    {
        return p < end;
    }
    uint8_t Byte()
    {
        return p < end ? *p++ : 0;
    }
    WORD Word()
    {
        return (WORD)(Byte() | Byte() << 8);
    }
    DWORD Dword()
    {
        return Word() | (DWORD)Word() << 16;
    }
};

[[noreturn]] void Fail(const std::string &what)
{
    fprintf(stderr, "invariant broken: %s\n", what.c_str());
    const std::vector<fake::Call> &log = fake::Log();
    size_t from = log.size() > 40 ? log.size() - 40 : 0;
    for (size_t i = from; i < log.size(); i++)
        fprintf(stderr, "  %6u ms  %s\n", log[i].ms, fake::Format(log[i]).c_str());
    abort();
}

void Expect(bool ok, const std::string &what)
{
    if (!ok)
        Fail(what);
}

// What the MIDI stream has said so far, checked call by call.
struct Ear
{
    size_t seen = 0;      // log entries already read
    int sounding = -1;    // the note that sounds, if any
    bool killDue = false; // a note-off was sent by the timer; KillTimer must follow
    int lastProgram = -1; // the last program change
    int liveObjects = 0;  // GDI objects alive once initialised
    int opens = 0;        // ports opened
    std::string port;     // the one every message and reset goes to
};

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? (char)c : '?';
    return out;
}

void CheckMidi(Ear &ear)
{
    const std::vector<fake::Call> &log = fake::Log();
    for (; ear.seen < log.size(); ear.seen++)
    {
        const fake::Call &call = log[ear.seen];
        if (call.fn == "midiOutOpen")
        {
            Expect(++ear.opens == 1, "a second port opened");
            continue;
        }
        if (call.fn == "midiOutReset" || call.fn == "midiOutShortMsg")
        {
            // Before the port opens, to no port at all; then to the one opened.
            if (ear.opens == 1 && ear.port.empty())
                ear.port = call.args[0];
            const std::string &port = ear.opens == 0 ? std::string("0") : ear.port;
            Expect(call.args[0] == port, call.fn + " to " + call.args[0] + ", not " + port);
        }
        if (call.fn == "midiOutReset")
        {
            ear.sounding = -1;
        }
        else if (call.fn == "KillTimer")
        {
            ear.killDue = false;
        }
        else if (call.fn == "SetTimer")
        {
            Expect(!ear.killDue, "the timer was not killed after the note-off");
        }
        else if (call.fn == "midiOutShortMsg")
        {
            DWORD dw = (DWORD)std::stoul(call.args[1], nullptr, 16);
            BYTE bStatus = dw & 0xFF, b1 = (dw >> 8) & 0xFF, b2 = (dw >> 16) & 0xFF;
            Expect(dw >> 24 == 0, "a word with a fourth byte: " + call.args[1]);
            Expect(b1 < 0x80 && b2 < 0x80, "a data byte of 0x80 or more: " + call.args[1]);
            if (bStatus == 0xC0)
            {
                Expect(b2 == 0, "a program change with a second data byte: " + call.args[1]);
                ear.lastProgram = b1;
            }
            else if (bStatus == 0x90 && b2 != 0)
            {
                bool bKey = false;
                for (const TestKey &key : kTestKeys)
                    bKey = bKey || key.nNote == b1;
                Expect(bKey, "a note-on for no key: " + call.args[1]);
                Expect(b2 == g_app.bVelocity, "a note-on without the strength: " + call.args[1]);
                Expect(ear.sounding < 0, "a second note sounds: " + call.args[1]);
                ear.sounding = b1;
            }
            else if (bStatus == 0x90)
            {
                if (b1 == ear.sounding)
                    ear.sounding = -1;
                ear.killDue = true; // only the timer sends note-offs
            }
            else
            {
                Fail("a message that is neither note nor program change: " + call.args[1]);
            }
        }
    }
    Expect(!ear.killDue, "the timer runs on after the note-off");
    if (ear.sounding >= 0)
        Expect(fake::TimerRunning(ID_NOTE_TIMER),
               "note " + std::to_string(ear.sounding) + " sounds with no timer to end it");
}

// The MIDI messages logged from entry 'from' on.
size_t MessagesSince(size_t from)
{
    size_t n = 0;
    for (size_t i = from; i < fake::Log().size(); i++)
        n += fake::Log()[i].fn == "midiOutShortMsg";
    return n;
}

// The rule of a note's length as the program keeps it, checked at every tick:
// the tick counts the beats that have passed since the last one counted (one
// at least), and ends the note when the count reaches the length in force
// then, and not before. The length may change while a note sounds.
INT_PTR CALLBACK CheckedProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg != WM_TIMER)
        return MainDialogProc(hWnd, uMsg, wParam, lParam);
    int nCount = g_app.nTickCount, nLength = g_app.nNoteLength;
    DWORD dwLast = g_app.dwLastTick;
    size_t nLogged = fake::Log().size();
    INT_PTR result = MainDialogProc(hWnd, uMsg, wParam, lParam);
    int nPassed = (int)((g_app.dwLastTick - dwLast) / NOTE_TICK_MS);
    Expect(nPassed >= 1, "a tick that counted no beat");
    Expect(nPassed == 1 || g_app.dwLastTick <= fake::Now(), "a tick counted beats still to come");
    if (nCount + nPassed >= nLength)
        Expect(g_app.nTickCount == 0 && MessagesSince(nLogged) == 1,
               "the count reached the length and the note was not ended");
    else
        Expect(g_app.nTickCount == nCount + nPassed && MessagesSince(nLogged) == 0,
               "a tick ended the note at " + std::to_string(nCount + nPassed) + " of " +
                   std::to_string(nLength) + " ticks");
    return result;
}

// The keys in the order that the inputs found so far were made for: the white
// keys, then the black ones, each left to right; and the computer keys left
// to right, then a few that do not play (A, F, space, Enter, 1).
const BYTE kNotPlaying[] = {0x1E, 0x21, 0x39, 0x1C, 0x02};
struct KeyOrder
{
    WORD awId[TEST_KEY_COUNT];
    int anNote[TEST_KEY_COUNT];
    BYTE abScanCode[TEST_KEY_COUNT + sizeof kNotPlaying];
};

const KeyOrder kOrder = [] {
    KeyOrder order = {};
    int n = 0;
    for (bool bBlack : {false, true})
        for (const TestKey &key : kTestKeys)
            if ((strchr(key.pszName, '#') != nullptr) == bBlack)
            {
                order.awId[n] = key.wId;
                order.anNote[n++] = key.nNote;
            }
    for (int i = 0; i < TEST_KEY_COUNT; i++)
        order.abScanCode[i] = kTestKeys[i].bScanCode;
    memcpy(order.abScanCode + TEST_KEY_COUNT, kNotPlaying, sizeof kNotPlaying);
    return order;
}();
const WORD (&kKeys)[TEST_KEY_COUNT] = kOrder.awId;
const int (&kNotes)[TEST_KEY_COUNT] = kOrder.anNote;
const BYTE (&kScanCodes)[sizeof kOrder.abScanCode] = kOrder.abScanCode;
const WPARAM kVirtualKeys[] = {'A', VK_RETURN, VK_ESCAPE, '1'};

// The key shown held down is the one whose note sounds, and no other.
void CheckShownKey(const Ear &ear)
{
    std::vector<int> pushed = fake::PushedKeys();
    Expect(pushed.size() <= 1, "more than one key shown down");
    Expect(pushed.empty() == (ear.sounding < 0),
           ear.sounding < 0
               ? "a key shown down with no note sounding"
               : "note " + std::to_string(ear.sounding) + " sounds, no key shown down");
    for (int i = 0; i < TEST_KEY_COUNT && !pushed.empty(); i++)
        if (kKeys[i] == pushed[0])
            Expect(kNotes[i] == ear.sounding, "key " + std::to_string(pushed[0]) +
                                                  " shown down while note " +
                                                  std::to_string(ear.sounding) + " sounds");
}

// Whether a box shows plain text, compared without making strings: this runs
// after every step.
bool Shows(int idBox, const char *pszShown)
{
    std::wstring text = fake::Text(idBox);
    size_t i = 0;
    for (; i < text.size(); i++)
        if (pszShown[i] == 0 || text[i] != (wchar_t)pszShown[i])
            return false;
    return pszShown[i] == 0;
}

void CheckDial(int idBar, int idBox, int n, int nMin, int nMax, const char *pszShown)
{
    if (n < nMin || n > nMax)
        Fail("control " + std::to_string(idBar) + ": value out of range: " + std::to_string(n));
    if (fake::ScrollPos(idBar) != n)
        Fail("control " + std::to_string(idBar) + ": the bar is elsewhere than the value");
    if (!fake::Typed(idBox) && !Shows(idBox, pszShown))
        Fail("box " + std::to_string(idBox) + " shows \"" + Narrow(fake::Text(idBox)) +
             "\", not \"" + pszShown + "\"");
}

void CheckState(Ear &ear)
{
    CheckMidi(ear);
    // As the program formats them, "%d" and seconds with one decimal.
    char szInstrument[16] = {}, szStrength[16] = {}, szLength[16] = {};
    std::to_chars(szInstrument, szInstrument + 15, g_app.nInstrument);
    std::to_chars(szStrength, szStrength + 15, (int)g_app.bVelocity);
    char *p = std::to_chars(szLength, szLength + 12, g_app.nNoteLength / 5).ptr;
    *p++ = '.';
    std::to_chars(p, szLength + 15, g_app.nNoteLength % 5 * 2);
    CheckDial(IDC_INSTRUMENT_BAR, IDC_INSTRUMENT_NUMBER, g_app.nInstrument, 0, 127, szInstrument);
    CheckDial(IDC_STRENGTH_BAR, IDC_STRENGTH_NUMBER, g_app.bVelocity, 1, 127, szStrength);
    CheckDial(IDC_LENGTH_BAR, IDC_LENGTH_NUMBER, g_app.nNoteLength, 1, 10, szLength);
    if (!fake::Typed(IDC_INSTRUMENT_NAME) &&
        fake::Text(IDC_INSTRUMENT_NAME) != InstrumentName(g_app.nInstrument))
        Fail("the name box does not name the instrument");
    if (fake::TipsMade() > 1)
        Fail("a second tip for the name");
    if (g_app.hNameTip != NULL &&
        fake::TipText(g_app.hNameTip) != InstrumentName(g_app.nInstrument))
        Fail("the tip does not name the instrument");
    if (ear.lastProgram != g_app.nInstrument)
        Fail("the last program change is not the instrument");
    if (fake::LiveObjects() != ear.liveObjects)
        Fail("GDI objects made or lost after start");
    CheckShownKey(ear);
}

const wchar_t *const kTyped[] = {
    L"",
    L"0",
    L"1",
    L"7",
    L" 7",
    L"64",
    L"100",
    L"127",
    L"128",
    L"200",
    L"-1",
    L"abc",
    L"0.4",
    L"0.5",
    L"2.0",
    L"2.2",
    L".2",
    L"1.",
    L"0127",
    L"1 2",
    L"99999999999",
    L"\uFF14\uFF10",
    L"\uFF11\uFF0E\uFF14",
};

// A handle that a scroll message may carry: one of the window's bars, or not.
LPARAM AnyHandle(Input &in)
{
    switch (in.Byte() % 6)
    {
    case 0:
        return (LPARAM)fake::Control(IDC_INSTRUMENT_BAR);
    case 1:
        return (LPARAM)fake::Control(IDC_STRENGTH_BAR);
    case 2:
        return (LPARAM)fake::Control(IDC_LENGTH_BAR);
    case 3:
        return 0;
    case 4:
        return (LPARAM)fake::Control(1000 + in.Byte() % 45);
    }
    return (LPARAM)in.Dword();
}

// One step: a message, the user's typing, or time passing. False once the window is closed.
bool Step(Input &in)
{
    HWND hDlg = fake::kDialog;
    switch (in.Byte() % 12)
    {
    case 0: // a key
        fake::Deliver(hDlg, WM_COMMAND, kKeys[in.Byte() % TEST_KEY_COUNT], 0);
        break;
    case 1: // any command, from anywhere
    {
        WORD wId = in.Byte() % 2 ? (WORD)(1000 + in.Byte() % 50) : in.Word();
        if (wId == ID_EXIT)
            wId++; // the question has a step of its own
        fake::Deliver(hDlg, WM_COMMAND, MAKEWPARAM(wId, in.Word()), AnyHandle(in));
        break;
    }
    case 2: // a scroll bar, or something posing as one
    {
        WORD wCode = in.Byte() % 2 ? (WORD)(in.Byte() % 10) : in.Word();
        fake::Deliver(hDlg, WM_HSCROLL, MAKEWPARAM(wCode, in.Word()), AnyHandle(in));
        break;
    }
    case 3: // a tick that did not come from the timer
        fake::Deliver(hDlg, WM_TIMER, in.Byte() % 2 ? ID_NOTE_TIMER : in.Dword(), 0);
        break;
    case 4:
        fake::Deliver(hDlg, WM_PAINT, in.Dword(), in.Dword());
        break;
    case 5: // time passes, and the timer ticks; or the window is busy and misses ticks
        if (in.Byte() % 4 == 0)
            fake::Busy(in.Byte() * 20u);
        else
            fake::Advance(in.Byte() * 20u);
        break;
    case 6: // the user types into a box
        fake::Type(1001 + in.Byte() % 4, kTyped[in.Byte() % (sizeof(kTyped) / sizeof(kTyped[0]))]);
        break;
    case 7: // the focus leaves a box
        fake::Deliver(hDlg, WM_COMMAND, MAKEWPARAM(1001 + in.Byte() % 4, EN_KILLFOCUS), 0);
        break;
    case 8: // the exit question, open for a while, then answered
    {
        unsigned ms = in.Byte() * 20u;
        int answer = in.Byte() % 4 == 0 ? IDYES : IDNO;
        fake::Settings().messageBox = [ms, answer] {
            fake::Advance(ms);
            return answer;
        };
        fake::Deliver(hDlg, WM_COMMAND, ID_EXIT, 0);
        return answer != IDYES;
    }
    case 9:
        fake::Deliver(hDlg, WM_CLOSE, 0, 0);
        return false;
    case 10:
        fake::Deliver(hDlg, WM_INITDIALOG, in.Dword(), in.Dword());
        break;
    default:
        switch (in.Byte() % 5)
        {
        case 0: // a computer key goes down, perhaps held, perhaps with Ctrl or Alt
        {
            BYTE bModifiers = in.Byte();
            fake::Hold(VK_CONTROL, bModifiers % 8 == 1);
            fake::Hold(VK_MENU, bModifiers % 8 == 2);
            MSG msg = fake::KeyDown(kScanCodes[in.Byte() % sizeof kScanCodes],
                                    kVirtualKeys[in.Byte() % 4], in.Byte() % 4 == 0);
            TranslatePianoKey(hDlg, &msg);
            fake::Hold(VK_CONTROL, false);
            fake::Hold(VK_MENU, false);
            break;
        }
        case 1: // the user clicks into a box, or onto a key, which takes the focus
            fake::ClickInto(in.Byte() % 2 ? 1001 + in.Byte() % 4
                                          : kKeys[in.Byte() % TEST_KEY_COUNT]);
            break;
        case 2: // the mouse over a control, or a cursor asked for by anything
            if (in.Byte() % 2)
                fake::PointAt(in.Byte() % 2 ? IDC_INSTRUMENT_NAME : 1000 + in.Byte() % 45);
            else
                fake::Deliver(hDlg, WM_SETCURSOR, (WPARAM)AnyHandle(in), in.Dword());
            break;
        case 3: // a key clicked, or pressed with the space bar: the sounding one, or any
        {
            int id = kKeys[in.Byte() % TEST_KEY_COUNT];
            if (in.Byte() % 2)
                for (WORD wKey : kKeys)
                    if (g_app.hShownKey != NULL && fake::Control(wKey) == g_app.hShownKey)
                        id = wKey;
            if (in.Byte() % 2)
                fake::Click(id);
            else
                fake::PressSpace();
            break;
        }
        default: // a message the window has no handler for
            fake::Deliver(hDlg, 0x0200 + in.Word() % 0x300, in.Dword(), in.Dword());
            break;
        }
        break;
    }
    return true;
}

// The window as every input finds it: started once, checked, and kept, so that
// each input begins from the same state without paying for the start again.
struct Started
{
    AppState app;
    Ear ear;
};

const Started &StartOnce()
{
    static const Started started = [] {
        fake::Reset(CheckedProc);
        // The invariants read no other calls; the rest need not be kept.
        fake::Settings().recordOnly = {"midiOutOpen", "midiOutReset", "midiOutShortMsg", "SetTimer",
                                       "KillTimer"};
        g_app.hInst = fake::kInstance;
        fake::Deliver(fake::kDialog, WM_INITDIALOG, 0, 0);
        ShowMainWindow(fake::kDialog);
        Ear ear;
        ear.liveObjects = fake::LiveObjects();
        CheckState(ear);
        fake::ClearLog();
        ear.seen = 0;
        fake::Save();
        return Started{g_app, ear};
    }();
    return started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Started &started = StartOnce();
    g_app = started.app;
    fake::Restore();
    Ear ear = started.ear;
    Input in = {data, data + size};
    bool open = true;
    while (open && in.More())
    {
        open = Step(in);
        fake::DeliverPosted(); // the cancel command that follows a close
        CheckState(ear);
        if (fake::Log().size() > 100000)
            fake::ClearLog(), ear.seen = 0;
    }
    return 0;
}
