// The recorder behind the stand-in platform headers: it logs every call the
// program makes, by value and in order, and plays the platform behaviours that
// the program relies on (notifications delivered inside a call, the dialog
// manager's default close, timers on a virtual clock, a message box's loop).
#ifndef TONEBIRD_RECORDER_H
#define TONEBIRD_RECORDER_H

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fake
{

// How an entry of an expected sequence may be met, as in Wine's message
// sequence tests: where the program may or may not make a call, and where a
// few calls may come in any order because nothing seen depends on it.
enum
{
    kOptional = 1, // may be absent; where it matches it is taken
    kAnyOrder = 2, // a run of such entries is met by as many calls, in any order
    kNewRun = 4,   // with kAnyOrder: begins a run, after the run before it
};

struct Call
{
    std::string fn;
    std::vector<std::string> args;
    unsigned flags = 0; // of an expected call; a recorded one has none
    unsigned ms = 0;    // virtual time of the call; not compared
};

// An expected call: "*" as an argument matches anything.
typedef Call Expect;

// The main window, its controls and the module, as the recorder names them.
extern const HWND kDialog;
extern const HINSTANCE kInstance;
HWND Control(int id);

struct Options
{
    bool bCreateFails = false;    // CreateDialogParamW returns null
    bool bPictureMissing = false; // LoadBitmapA finds no MYBMP
    bool bMidiOpenFails = false;  // midiOutOpen leaves the handle null
    RECT rcClient = {0, 0, 800, 541};
    bool bNothingInvalid = false;         // BeginPaint finds an empty update region
    int nBaseUnitX = 11, nBaseUnitY = 21; // of the dialog's font
    // The faces that the system lists for the Japanese character set, and
    // those that have the painted characters. "System" stands for the font
    // mapper's own choice for the system font.
    std::vector<std::wstring> japaneseFaces = {L"@Ume Gothic", L"Tahoma", L"Ume Gothic"};
    std::set<std::wstring> facesWithGlyphs = {L"Ume Gothic"};
    // The mapper's choice for a Japanese font asked for with no face name.
    std::wstring unnamedJapaneseFace = L"Ume Gothic";
    // Answers a message box; runs inside it, so it may advance the clock.
    std::function<int()> messageBox = [] { return IDNO; };
    // Where not empty, only the calls of these functions are logged.
    std::set<std::string> recordOnly;
};

// Back to a fresh platform: empty log, queue and timers, clock at 0.
void Reset(DLGPROC proc);
// The whole platform as it stands, kept; and put back as it was kept.
void Save();
void Restore();
Options &Settings();

const std::vector<Call> &Log();
void ClearLog();
std::string Format(const Call &call);

// Empty when the log holds exactly the expected calls, entries flagged
// optional or in any order met as they allow; otherwise expected and actual
// side by side.
std::string Mismatch(const std::vector<Expect> &expected, const std::vector<Call> &actual);

// Only the calls of these functions, in order.
std::vector<Call> Only(const std::vector<std::string> &fns);

// The dialog's window procedure: the dialog procedure, then the dialog
// manager's default work where it returned FALSE.
LRESULT Deliver(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The user types into box id: it takes the text and reports it at once.
void Type(int id, const std::wstring &text);
// What a box shows, and whether the user typed it rather than the program.
std::wstring Text(int id);
bool Typed(int id);
int ScrollPos(int id);
// A bar's range, as "min..max".
std::string ScrollRange(int id);
// Whether an input method serves the window: all do until the program says otherwise.
bool InputMethod(HWND h);
// The dialog's icon of a size (ICON_BIG, ICON_SMALL), as "resource wxh".
std::string Icon(int size);
// The timer's period, or 0 where it does not run.
unsigned TimerPeriod(UINT_PTR id);

// The focus, and the user clicking into a control, which takes it.
HWND Focus();
void ClickInto(int id);
// The focus in a window of the thread that is not the dialog's, such as a
// message box or a tip: returns that window.
HWND FocusOutside();
// The computer keyboard: a modifier (VK_CONTROL, VK_MENU) held or let go, and
// the message that a key going down sends to the window with the focus.
void Hold(int vk, bool down);
MSG KeyDown(BYTE scanCode, WPARAM vk, bool repeat = false, bool extended = false);
// A push button clicked with the mouse (it takes the focus) or the focused
// one pressed with the space bar, as the system's buttons do it: pushed on
// the way down, its pushed look cleared on the way up, then BN_CLICKED.
void Click(int id);
void PressSpace();
// The controls shown pushed (BM_SETSTATE, or held by the mouse), by identifier.
std::vector<int> PushedKeys();
// The mouse comes over a control, which first asks the window for a cursor.
void PointAt(int id);
// The tooltips made, and the text that one holds.
int TipsMade();
std::wstring TipText(HWND hTip);
// The text of the tip that shows over control id, or "" where none does.
std::wstring TipOver(int id);

// Delivers what has been posted to the window, as the message loop would.
void DeliverPosted();

// What the user does, read by GetMessageW after posted messages.
void QueueInput(UINT uMsg, WPARAM wParam, LPARAM lParam);

// Virtual clock: runs every timer that falls due within ms, in time order.
void Advance(unsigned ms);
unsigned Now();
// The window is too busy to read its queue for ms: its timers keep their
// period, and each that fell due in that time leaves one WM_TIMER, read once
// the window is free, as the system keeps at most one waiting.
void Busy(unsigned ms);
bool TimerRunning(UINT_PTR id);

bool WindowVisible();
bool QuitPosted();
int LiveObjects(); // GDI objects created and not yet deleted
// What was drawn since the log was last cleared, on the device contexts of
// BeginPaint, each with what it was drawn with:
//   Rectangle(dc, {l,t,r,b}, fill colour, edge "style width colour")
//   TextOutW(dc, x, y, text, face, text colour, background colour)
//   BitBlt(dc, x, y, cx, cy, source picture, x1, y1, rop)
// A copy of no pixels draws nothing and is not listed.
const std::vector<Call> &Drawn();
// Device contexts of BeginPaint given back with objects of the program's still
// selected into them.
int PaintedDcsLeftHolding();

} // namespace fake

#endif
