"""Key to sound: how long after a click, and after a note sent straight to the
synthesizer host, the note is heard, through a PulseAudio server and a
PipeWire of the benchmark's own, beside a reference client of the same server
told to play in the same way: the floor. Then the first key after rests of
10 s, a minute and two; the host's wake-ups while its output is kept ready
and once it rests; and the host straight while every core is busy and after a
calm minute. Prints figures; asserts nothing.

The recording of the server's null sink is tied to the clock by a reference
of the benchmark's own: a short 18 kHz burst every 400 ms, each played at a
known time. On PulseAudio a stream's writes and the latency that the server
reports for each tell when the bursts play; on PipeWire, tbtap plays them at
the start of graph cycles and records the sink in the same cycles. A note's
onset is found below 3 kHz, where the bursts are not.

    latency.py BUILD_WIN WORKDIR
"""
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

import numpy

from bench import Screen, cpu_and_wakeups
from client import Client, note_off, note_on
from launcher.synth import PIPEWIRE_JACK, Synth, live_output, now_ms
from recording import Recording
from soundserver import PipeWireServer, PulseServer, can_be_realtime
from winehost import Host

RATE = 44100
NOTES = 12
BURST_EVERY_MS = 400
CHUNK = 441  # 10 ms a write
RESTS_S = (10, 60, 120)  # the host keeps its output ready for a minute, then rests it
IDLE_S = 10
CALM_S = 60
BUSY_NOTES = 8
MISFIT_MS = 1.0  # a clock fit worse than this places nothing


class Reference(threading.Thread):
    """A stream of silence with bursts, each burst's playing time noted."""

    def __init__(self, env):
        super().__init__(daemon=True)
        os.environ["PULSE_SERVER"] = env["PULSE_SERVER"]
        self.pulse = ctypes.CDLL("libpulse-simple.so.0")
        self.pulse.pa_simple_new.restype = ctypes.c_void_p
        self.pulse.pa_simple_get_latency.restype = ctypes.c_uint64
        self.pulse.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.pulse.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                               ctypes.c_void_p]

        class SampleFormat(ctypes.Structure):
            _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32),
                        ("channels", ctypes.c_uint8)]

        class Attr(ctypes.Structure):
            _fields_ = [(n, ctypes.c_uint32) for n in
                        ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

        sample_format = SampleFormat(3, RATE, 1)  # PA_SAMPLE_S16LE, mono
        attr = Attr(0xFFFFFFFF, CHUNK * 2 * 2, 0xFFFFFFFF, CHUNK * 2, 0xFFFFFFFF)
        self.stream = self.pulse.pa_simple_new(None, b"bench", 1, None, b"reference",
                                               ctypes.byref(sample_format), None,
                                               ctypes.byref(attr), None)
        if not self.stream:
            raise RuntimeError("the reference stream did not open")
        self.burst_frames = []  # the stream's frame at which each burst begins
        self.writes = []  # (the frame each write begins with, when the server says it plays)
        self.armed = False  # bursts only while a recording runs: its first is the first
        self.stopping = False
        self.asked = 0  # tones asked for, each played in the next write
        self.toned = 0
        t = numpy.arange(CHUNK) / RATE
        burst = (numpy.sin(2 * numpy.pi * 18000 * t) * 12000 * (t < 0.002)).astype("<i2")
        self.burst, self.quiet = burst.tobytes(), bytes(CHUNK * 2)
        # Faded in over 2 ms: an abrupt start would click in the bursts' band.
        ramp = numpy.where(t < 0.002, 0.5 - 0.5 * numpy.cos(numpy.pi * t / 0.002), 1.0)
        self.tone = (numpy.sin(2 * numpy.pi * 220 * t) * 10000 * ramp).astype("<i2").tobytes()

    def run(self):
        # A stream that runs dry moves every burst after it: this thread
        # writes at the highest class the machine grants, and takes Python's
        # lock often.
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
        except OSError:
            pass
        sys.setswitchinterval(0.001)
        next_burst = None
        written_frames = 0
        while not self.stopping:
            if not self.armed:
                next_burst = None
            elif next_burst is None:
                next_burst = now_ms() + 200
                self.writes = []
            due = next_burst is not None and now_ms() >= next_burst
            latency = self.pulse.pa_simple_get_latency(self.stream, None) / 1000.0
            written = now_ms()
            toned = self.asked != self.toned and not due
            self.toned = self.asked if toned else self.toned
            self.pulse.pa_simple_write(
                self.stream, self.burst if due else self.tone if toned else self.quiet,
                CHUNK * 2, None)
            if self.armed:
                # When this write's first frame plays, as the server tells it.
                self.writes.append((written_frames, written + latency))
            if due:
                self.burst_frames.append(written_frames)
                next_burst += BURST_EVERY_MS
            written_frames += CHUNK

    def rearm(self):
        self.burst_frames, self.writes, self.armed = [], [], True

    def play_tone(self):
        self.asked += 1

    @property
    def played(self):
        """The clock ms at which each burst played: from a line through every
        write's report, hundreds of them, steadier than any one; its slope is
        the pace at which the server takes the stream, which a server that
        resamples to follow its clock keeps a little apart from the nominal."""
        if len(self.writes) < 10:
            return []
        frames, times = numpy.array(self.writes, dtype=float).T
        slope, origin = numpy.polyfit(frames, times, 1)
        near = numpy.abs(times - (origin + slope * frames)) < 3.0
        if near.sum() >= 10:
            slope, origin = numpy.polyfit(frames[near], times[near], 1)
        return [origin + slope * f for f in self.burst_frames]


class Tap:
    """On PipeWire, the reference and the recording at once: tbtap, one JACK
    client in the graph that plays the bursts at the start of cycles whose
    times JACK gives, and records the sink's monitor in the same cycles.
    (PipeWire's PulseAudio service plays a stream now sooner, now later, by
    up to 10 ms whatever it reports, and its recorders lose samples.)"""

    def __init__(self, server, path, program):
        self.path = path
        # A JACK client holds the graph to its own cycle: not this one, so that
        # the cycle is what the host asks for.
        env = dict(server.env, LD_LIBRARY_PATH=PIPEWIRE_JACK,
                   PIPEWIRE_PROPS="{ node.lock-quantum = false }")
        self.proc = subprocess.Popen([program, "tonebird_test", path], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("tbtap did not start")
        self.started_ms = now_ms()
        self.played = []

    def stop(self):
        time.sleep(0.5)  # the last note's tail
        self.proc.send_signal(signal.SIGINT)
        said = self.proc.communicate(timeout=20)[1].strip()
        if " 0 of them in cycles missed" not in said:
            print("  " + said)
        # Its times are on CLOCK_MONOTONIC; the benchmark's on the raw clock.
        raw_minus_monotonic = now_ms() - time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0
        with open(self.path + ".bursts") as f:
            self.played = [float(line) + raw_minus_monotonic for line in f]
        return self.path

    def play_tone(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()


def onsets(samples, rate, low, high, threshold, gap_ms):
    """Indexes where the band [low, high) Hz rises above threshold (of full
    scale) and to four times its level of the 10 ms before, at least gap_ms
    apart; on 1 ms frames."""
    spectrum = numpy.fft.rfft(samples)
    freqs = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
    spectrum[(freqs < low) | (freqs >= high)] = 0
    band = numpy.fft.irfft(spectrum, len(samples))
    frame = rate // 1000
    n = len(band) // frame
    level = numpy.sqrt((band[:n * frame].reshape(n, frame) ** 2).mean(axis=1))
    found, last = [], -10 ** 9
    for i in numpy.nonzero(level > threshold)[0]:
        before = level[max(0, i - 12):max(0, i - 2)]
        if i - last > gap_ms and (len(before) == 0 or level[i] > 4 * before.mean()):
            found.append(int(i) * frame)
            last = i
    return found


def tie(rec, reference):
    """The clock ms of a recording's index, from the bursts' onsets, and back."""
    bursts = onsets(rec.samples, rec.rate, 16000, 20000, 0.01, BURST_EVERY_MS // 2)
    # The recording's first burst is the first one written, and so on; where
    # the recording missed one, the next pairs with the one after.
    played, pairs, j = reference.played, [], 0
    for k, index in enumerate(bursts):
        if k > 0:
            j += max(1, round((index - bursts[k - 1]) * 1000.0 / rec.rate / BURST_EVERY_MS))
        if j < len(played):
            pairs.append((index, played[j]))
    if len(pairs) < 3:
        return None
    # A line through them (the recording's rate is not quite the clock's),
    # without the latest burst while they disagree: a burst can only be late
    # (a reference that missed its cycle), never early.
    kept = list(pairs)
    while True:
        slope, origin = numpy.polyfit([i for i, _ in kept], [p for _, p in kept], 1)
        misfit = [p - (origin + slope * i) for i, p in kept]
        if max(misfit) - min(misfit) <= 1.0 or len(kept) <= len(pairs) // 2:
            break
        del kept[misfit.index(min(misfit))]
    spread = max(misfit) - min(misfit)
    if spread > MISFIT_MS:
        print("  discarded: %d bursts of %d, the clock fits them no closer than %.1f ms" % (
            len(bursts), len(played), spread))
        return None
    print("  %d bursts of %d; the clock fitted through %d of them, within %.1f ms" % (
        len(bursts), len(played), len(kept), spread))
    return lambda index: origin + slope * index, lambda ms: int((ms - origin) / slope)


def figures(values):
    if not values:
        return "-"
    return "median %.1f ms, slowest %.1f ms, spread %.1f ms" % (
        statistics.median(values), max(values), max(values) - min(values))


def envelope(samples, rate, low, high):
    """The band's envelope (the analytic signal's magnitude), smoothed over 1 ms."""
    n = len(samples)
    spectrum = numpy.fft.fft(samples)
    freqs = numpy.abs(numpy.fft.fftfreq(n, 1.0 / rate))
    spectrum[(freqs < low) | (freqs >= high)] = 0
    weights = numpy.zeros(n)
    weights[0] = 1
    weights[1:(n + 1) // 2] = 2
    if n % 2 == 0:
        weights[n // 2] = 1
    magnitude = numpy.abs(numpy.fft.ifft(spectrum * weights))
    width = rate // 1000
    return numpy.convolve(magnitude, numpy.ones(width) / width, mode="same")


def note_onsets_after(rec, tied, times):
    """For each time (clock ms), the onset of the note that followed it: where
    its envelope first reaches a tenth of the note's peak, in the 200 ms after
    it. A note whose time before is not quiet is left out."""
    clock, index_of = tied
    level = envelope(rec.samples, rec.rate, 50, 3000)
    found = []
    for t in times:
        start, end = index_of(t - 20), index_of(t + 200)
        if start < 0 or end > len(level):
            continue
        window = level[start:end]
        peak = window.max()
        if peak < 0.003 or level[start:index_of(t)].max() > 0.05 * peak:
            continue
        found.append(clock(start + int(numpy.argmax(window > 0.1 * peak))) - t)
    return found


def straight_to_host(synth, times, notes=NOTES):
    """Note-ons sent to the host as the device sends them; the send times."""
    client = Client(synth)
    for _ in range(notes):
        time.sleep(0.6)
        times.append(client.send(note_on(55)))  # G3
        time.sleep(0.3)
        client.send(note_off(55))
    client.close()


def told(capture, times):
    """The reference client told to play, as the host is sent its notes."""
    for _ in range(NOTES):
        time.sleep(0.6)
        times.append(now_ms())
        capture.play_tone()
        time.sleep(0.3)


def through_the_piano(host, screen, times):
    app = host.start("latency", trace=False)
    window, controls = host.wait_window("Tonebird", "#32770")
    app.wait_midi(lambda c: "synth" in [n for _, n, _ in c], timeout=10)
    time.sleep(2.5)  # the start-up count run out
    key = [c for c in controls if c["id"] == 1036][0]  # G3
    for _ in range(NOTES):
        times.append(screen.click(key["x"] + key["w"] // 2, key["y"] + key["h"] // 2))
        time.sleep(2.6)  # the note's two seconds, and its release, before the next
    app.kill()


def after_rests(synth, times, costs):
    """One note after each rest; the host's cost 5 to 15 s into the minute that
    it keeps its output ready, and 10 s once it rests."""
    client = Client(synth)
    for rest_s in RESTS_S:
        started = time.time()
        if rest_s == 60:
            time.sleep(5)
            costs["kept ready"] = cost_over(synth, IDLE_S)
        elif rest_s == 120:
            time.sleep(70)
            costs["at rest"] = cost_over(synth, IDLE_S)
        time.sleep(max(0.0, rest_s - (time.time() - started)))
        times.append(client.send(note_on(55)))
        time.sleep(0.3)
        client.send(note_off(55))
        time.sleep(1.5)  # its release: the rest begins after it
    client.close()


def cost_over(synth, seconds):
    cpu0, woken0 = cpu_and_wakeups(synth.proc.pid)
    time.sleep(seconds)
    cpu1, woken1 = cpu_and_wakeups(synth.proc.pid)
    return (cpu1 - cpu0) * 1000.0, woken1 - woken0


def while_busy(synth, times):
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 1)]
    try:
        straight_to_host(synth, times, BUSY_NOTES)
    finally:
        for proc in busy:
            proc.kill()
            proc.wait()


def measure(host, screen, server, workdir):
    """Every figure through one server, on the output that make run chooses there."""
    env = dict(os.environ, **server.env)
    program = os.environ.get("TONEBIRD_SYNTH") or os.path.join(
        HERE, "..", "..", "build", "host", "tonebird-synth")
    synth = Synth(os.path.join(workdir, "synth"), driver=live_output(env), env=env,
                  program=program).start()
    host.synth = synth
    tapped = isinstance(server, PipeWireServer)
    reference = None if tapped else Reference(server.env)
    if reference:
        reference.start()
    results, costs = {}, {}

    def phase(name, play):
        slug = name.replace(" ", "-").replace(",", "")
        if tapped:
            capture = Tap(server, os.path.join(server.workdir, slug + ".wav"),
                          os.path.join(os.path.dirname(program), "tbtap"))
        else:
            capture = server.record(slug, realtime=True)
            reference.rearm()
        since = now_ms()
        times = []
        play(times, capture if tapped else reference)
        rec = Recording(capture.stop(), capture.started_ms)
        if reference:
            reference.armed = False
        clock = tie(rec, capture if tapped else reference)
        results[name] = (note_onsets_after(rec, clock, times) if clock else None,
                         [text[len("Sound: "):] for ms, text in synth.log()
                          if ms > since and text.startswith("Sound:")
                          and ("asks for" in text or "takes a" in text)])

    try:
        phase("the reference client, told to play", lambda t, c: told(c, t))
        phase("a note sent straight to the host", lambda t, c: straight_to_host(synth, t))
        phase("a click on a key", lambda t, c: through_the_piano(host, screen, t))
        phase("the first note after rests of %s s" % ", ".join(str(r) for r in RESTS_S),
              lambda t, c: after_rests(synth, t, costs))
        phase("straight, every core busy", lambda t, c: while_busy(synth, t))
        time.sleep(CALM_S)
        phase("straight, after the busy spell and a calm minute",
              lambda t, c: straight_to_host(synth, t))
    finally:
        if reference:
            reference.stopping = True
        synth.stop()
    log = synth.log()
    said = [text for _, text in log if "from key to sound" in text]
    renders = [text for _, text in log if text.startswith("render:")]
    return results, costs, said[0] if said else "the host said nothing of its delay", renders


WAKE_PROBE = """
import time
late, period = [], 0.005
next_wake = time.monotonic()
for _ in range(2000):
    next_wake += period
    time.sleep(max(0.0, next_wake - time.monotonic()))
    late.append((time.monotonic() - next_wake) * 1000)
late.sort()
print("%.2f %.2f %.2f" % (late[len(late) // 2], late[int(len(late) * 0.99)], late[-1]))
"""


def timer_lateness():
    """How late a thread of the highest class the machine grants wakes from
    5 ms sleeps, over 10 s: the floor under any stream's buffer."""
    first = ["chrt", "-f", "30"] if can_be_realtime() else []
    out = subprocess.run(first + [sys.executable, "-c", WAKE_PROBE], capture_output=True,
                         text=True).stdout.split()
    return "%s: median %s ms, 99%% %s ms, the latest %s ms" % (
        "realtime" if first else "normal priority", *out) if len(out) == 3 else "-"


def main(build, workdir):
    os.makedirs(workdir, exist_ok=True)
    host = Host(os.path.join(workdir, "wine"), build)
    host.start_display()
    print("Setting up the Wine prefix...", flush=True)
    host.make_prefix(fresh=False)
    screen = Screen(host.display)
    report = []
    try:
        for title, kind in (("PulseAudio 16", PulseServer), ("PipeWire 0.3.65 with WirePlumber",
                                                            PipeWireServer)):
            server = kind(os.path.join(workdir, kind.__name__)).start()
            try:
                report.append((title,) + measure(host, screen, server,
                                                 os.path.join(workdir, kind.__name__ + "-synth")))
            finally:
                server.stop()
    finally:
        host.stop()
    print("\nThe machine's timers, a thread's 5 ms sleeps woken late (%s)" % timer_lateness())
    for title, results, costs, said, renders in report:
        print("\n%s, null sink; %s" % (title, said))
        floor = None
        for name, (values, sizes) in results.items():
            if values is None:
                print("  %s: discarded (the clock fit above)" % name)
                continue
            ratio = ""
            if floor and values and name != "a click on a key":
                ratio = "; %.2fx the reference's median" % (statistics.median(values) / floor)
            print("  %s, to sound, %d: %s%s" % (name, len(values), figures(values), ratio))
            print("    each: %s" % " ".join("%.1f" % v for v in values))
            for size in sizes:
                print("    meanwhile: %s" % size)
            if name.startswith("the reference") and values:
                floor = statistics.median(values)
        for name, (cpu, woken) in costs.items():
            print("  %d s %s: the host's CPU time %.0f ms, wake-ups %d" % (IDLE_S, name, cpu, woken))
        for line in renders:
            print("  the host's %s" % line)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
