"""`make bench`: what the piano costs, beside the floor program, in one run.

Both programs run under one warm wineserver on one virtual display, one after
the other (start-ups interleaved), and every figure is printed with the
floor's and their ratio. Nothing here is a test: no figure is asserted.

    bench.py BUILD_DIR WORK_DIR [EXTRA.exe ...]

EXTRA programs (an older build of the piano, say) are measured as the piano is.
BENCH_FONTS names the prefix's font set-up (linked, windows or ipa; linked
unless given).
"""
import os
import select
import statistics
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest

from launcher.synth import Synth
from winehost import Host

STARTS = 20
CLICKS = 20
REPAINTS = 1000
DRAINED = 10000
IDLE_S = 10
KINDS = ["key", "command", "typing", "timer", "scroll", "paint", "init"]
NOTE_ON, NOTE_OFF = 0x643C90, 0x3C90  # the middle C, and its end


def now_ms():
    # Wine's trace timestamps count this clock.
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


class Screen:
    """The virtual display, read and driven through Xlib and XTest."""

    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.net_name = self.d.intern_atom("_NET_WM_NAME")

    def shown(self, title):
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                name = w.get_full_property(self.net_name, 0)
                if name and name.value == title.encode():
                    return True
            except Exception:  # a window gone while we looked
                continue
        return False

    def listen(self):
        """From now on, the windows mapped on the screen are told, not looked for."""
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        while self.d.pending_events():
            self.d.next_event()

    def mapped(self, title, deadline_ms, alive=lambda: True):
        """The moment a window of this title is mapped, read from the X server's
        MapNotify as it comes: polling the window tree would load the server
        that the program is talking to while it starts."""
        while now_ms() < deadline_ms and alive():
            if not self.d.pending_events():
                select.select([self.d.fileno()], [], [], 0.05)
                if not self.d.pending_events():
                    continue
            event = self.d.next_event()
            seen = now_ms()
            if event.type != X.MapNotify:
                continue
            try:
                name = event.window.get_full_property(self.net_name, 0)
            except Exception:  # a window gone while we looked
                continue
            if name and name.value == title.encode():
                return seen
        return None

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        time.sleep(0.05)
        pressed = now_ms()
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()
        return pressed


def cpu_and_wakeups(pid):
    """CPU seconds used so far, and the context switches of all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if "ctxt_switches" in line:
                    switches += int(line.split()[1])
    return cpu, switches


def start_up(host, screen, exe):
    screen.listen()
    start = now_ms()
    app = host.start("bench-start", exe=exe, trace=False)
    shown = screen.mapped("Tonebird", start + 60000, lambda: app.proc.poll() is None)
    if shown is None:
        raise RuntimeError("%s did not show its window" % exe)
    took = shown - start
    app.kill()
    while screen.shown("Tonebird") and now_ms() - start < 120000:
        time.sleep(0.01)
    host.wait_gone("Tonebird")
    return took


def traced_words(app):
    """(ms, word) of each midiOutShortMsg call that winmm traced."""
    return [(t, int(a.split(",")[1], 16)) for t, n, a in app.midi_calls()
            if n == "midiOutShortMsg"]


def session(host, screen, name, exe, plays_notes):
    """Every figure but the start-up, from one run of the program."""
    out = {}
    app = host.start("bench-" + name, exe=exe, trace_winmm=True)
    window, controls = host.wait_window("Tonebird", "#32770")
    time.sleep(3.0)  # settled: initialised, painted, the start-up count run out
    out["memory"] = app.rss_kb()
    out["private"] = app.private_dirty_kb()

    key = [c for c in controls if c["id"] == 1019][0]
    x, y = key["x"] + key["w"] // 2, key["y"] + key["h"] // 2
    latencies, device_latencies, lengths = [], [], []
    for _ in range(CLICKS):
        seen, traced = len(app.short_messages()), len(traced_words(app))
        pressed = screen.click(x, y)
        app.wait_midi(lambda c: NOTE_ON in [w for _, w in app.short_messages()[seen:]], 5)
        words = app.short_messages()[seen:]
        on = [t for t, w in words if w == NOTE_ON]
        called = [t for t, w in traced_words(app)[traced:] if w == NOTE_ON]
        if called:
            latencies.append(called[0] - pressed)
        if on:
            device_latencies.append(on[0] - pressed)
        if plays_notes:
            app.wait_midi(lambda c: NOTE_OFF in [w for _, w in app.short_messages()[seen:]], 5)
            words = app.short_messages()[seen:]
            off = [t for t, w in words if w == NOTE_OFF]
            if on and off:
                lengths.append(off[0] - on[0])
        time.sleep(0.1)
    out["click"] = latencies
    out["device"] = device_latencies
    out["length"] = lengths

    out["repaint"] = [int(v) for v in host.probe_command("repaint", REPAINTS).split()[1:3]]
    out["drain"] = {}
    for kind in KINDS:
        line = host.probe_command("drain", kind, DRAINED, timeout=600).split()
        out["drain"][kind] = int(line[1]) if len(line) == 2 else None

    time.sleep(2.5)  # whatever the drains set counting has run out
    pid, synth = app.proc.pid, host.synth.proc.pid
    cpu0, sw0 = cpu_and_wakeups(pid)
    synth_cpu0, synth_sw0 = cpu_and_wakeups(synth)
    time.sleep(IDLE_S)
    cpu1, sw1 = cpu_and_wakeups(pid)
    synth_cpu1, synth_sw1 = cpu_and_wakeups(synth)
    out["idle"] = (cpu1 - cpu0, sw1 - sw0)
    out["synth idle"] = (synth_cpu1 - synth_cpu0, synth_sw1 - synth_sw0)
    app.kill()
    host.wait_gone("Tonebird")
    return out


def rows(m):
    """(figure, value, unit, whose) for one program's measurements."""
    def med(values):
        return statistics.median(values) if values else None

    def most(values):
        return max(values) if values else None

    errors = [abs(v - 2000) for v in m["length"]]
    yield "start-up to window visible, median of %d" % STARTS, med(m["start"]), "ms", "Wine"
    yield "resident memory, window up", m["memory"], "KB", "Wine"
    yield "of which private and written", m["private"], "KB", "Wine"
    yield "click to note-on call, median of %d" % CLICKS, med(m["click"]), "ms", "Wine, X"
    yield "click to note-on call, slowest", most(m["click"]), "ms", "Wine, X"
    yield "click to the device's note-on, median", med(m["device"]), "ms", "Wine, X"
    yield "click to the device's note-on, slowest", most(m["device"]), "ms", "Wine, X"
    yield "note length error, median of %d" % CLICKS, med(errors), "ms", "Wine's timer"
    yield "note length error, largest", most(errors), "ms", "Wine's timer"
    yield "full repaint, median of %d" % REPAINTS, m["repaint"][0] / 1000.0, "ms", "program"
    yield "full repaint, slowest", m["repaint"][1] / 1000.0, "ms", "program"
    for kind in KINDS:
        value = m["drain"][kind]
        yield ("drain %d posted: %s" % (DRAINED, kind), None if value is None else value / 1000.0,
               "ms", "program")
    yield "idle %d s: CPU time" % IDLE_S, m["idle"][0] * 1000.0, "ms", "Wine"
    yield "idle %d s: wake-ups (context switches)" % IDLE_S, m["idle"][1], "", "Wine"
    yield "idle %d s: synthesizer's CPU time" % IDLE_S, m["synth idle"][0] * 1000.0, "ms", "host"
    yield "idle %d s: synthesizer's wake-ups" % IDLE_S, m["synth idle"][1], "", "host"


def fmt(value):
    if value is None:
        return "-"
    return "%.0f" % value if abs(value) >= 10 else "%.1f" % value


def main(build, workdir, extra):
    build = os.path.abspath(build)
    exes = [("Tonebird", os.path.join(build, "tonebird.exe"), True),
            ("floor", os.path.join(build, "tbfloor.exe"), False)]
    exes += [(os.path.basename(os.path.dirname(e)) or e, os.path.abspath(e), True) for e in extra]
    # The font set-up of the prefix, as the end-to-end tests name them.
    fonts = os.environ.get("BENCH_FONTS", "linked")
    workdir = os.path.join(workdir, fonts)
    host = Host(workdir, build, fonts)
    # The device plays to a recording, as the tests' does.
    host.synth = Synth(os.path.join(workdir, "synth"), wav=os.path.join(workdir, "synth.wav"),
                       program=os.environ.get("TONEBIRD_SYNTH") or os.path.join(
                           os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "host",
                           "tonebird-synth"))
    host.synth.start()
    host.start_display()
    print("Setting up the Wine prefix...", flush=True)
    host.make_prefix(fresh=False)
    screen = Screen(host.display)
    try:
        start_up(host, screen, exes[0][1])  # warm every cache once
        starts = {name: [] for name, _, _ in exes}
        for _ in range(STARTS):
            for name, exe, _ in exes:
                starts[name].append(start_up(host, screen, exe))
        measured = {}
        for name, exe, plays in exes:
            print("Measuring %s..." % name, flush=True)
            measured[name] = session(host, screen, name, exe, plays)
            measured[name]["start"] = starts[name]
    finally:
        host.stop()

    table = {name: list(rows(m)) for name, m in measured.items()}
    names = [name for name, _, _ in exes]
    header = ["figure", "whose"] + names[:1] + ["floor", "ratio"] + names[2:]
    lines = []
    for i, (figure, _, unit, whose) in enumerate(table[names[0]]):
        values = [table[n][i][1] for n in names]
        ratio = values[0] / values[1] if values[0] is not None and values[1] else None
        label = figure + (" (%s)" % unit if unit else "")
        lines.append([label, whose, fmt(values[0]), fmt(values[1]),
                      "-" if ratio is None else "%.2f" % ratio] + [fmt(v) for v in values[2:]])
    widths = [max(len(r[c]) for r in lines + [header]) for c in range(len(header))]
    print()
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in lines:
        print("| " + " | ".join(v.ljust(w) for v, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
