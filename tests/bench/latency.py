"""Key to sound: how long after a click, and after a note sent straight to the
synthesizer host, the note is heard, through a PulseAudio server and a
PipeWire of the benchmark's own, beside a reference client of the same server
told to play in the same way: the floor. Then the first key after rests of
10 s, a minute and two; the host's wake-ups while its output is kept ready
and once it rests; the host straight while every core is busy and after a
calm minute; and five minutes as a user meets them, a key every 2 s on a
machine whose every core is busy for a second in every 20, the host and the
reference taking turns, with the share of that time that the host spent at
each length. Prints figures; asserts nothing.

The recording of the server's null sink is tied to the clock by a reference
of the benchmark's own: a short 18 kHz burst every 400 ms, each played at a
known time. On PulseAudio a stream's writes and the latency that the server
reports for each tell when the bursts play; on PipeWire, tbtap plays them at
the start of graph cycles and records the sink in the same cycles. A note's
onset is found below 3 kHz, where the bursts are not.

    latency.py BUILD_WIN WORKDIR
"""
import os
import re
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
RESTS_S = (10, 60, 120)  # the host keeps its output ready for a minute, then rests it
IDLE_S = 10
CALM_S = 60
BUSY_NOTES = 8
MISFIT_MS = 1.0  # a clock fit worse than this places nothing
# A key every 2 s for 5 minutes; 2.03 s, so that the keys do not keep falling
# on the reference's bursts, which come every 400 ms and would hide them.
NOISY_S, NOISY_EVERY_S = 300, 2.03
LOAD_EVERY_S, LOAD_S = 20, 1.0     # every core busy for a second in every 20


class PulseTap:
    """On PulseAudio, the reference: tbpulse, a stream built as the host's and
    as long as the host's is at the time, which plays the bursts and says when
    each played, from the server's reports for the writes around it; and a
    recorder of the sink's monitor beside it."""

    def __init__(self, server, name, program, stream_ms):
        # Recording first: its first burst is the reference's first.
        self.capture = server.record(name, realtime=True)
        self.started_ms = self.capture.started_ms
        self.proc = subprocess.Popen([program, str(stream_ms), os.path.join(
            server.workdir, name + ".bursts")], env=server.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("tbpulse did not start: " + self.proc.communicate()[1])
        self.bursts = os.path.join(server.workdir, name + ".bursts")
        self.played = []

    def stop(self):
        path = self.capture.stop()
        self.proc.send_signal(signal.SIGINT)
        said = self.proc.communicate(timeout=20)[1].strip()
        if " 0 underflows" not in said:
            print("  " + said)
        with open(self.bursts) as f:
            self.played = [float(line) for line in f]
        return path

    def play_tone(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()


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
        time.sleep(1.0)  # the graph settles with a new client in it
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


def burst_onsets(samples, rate, threshold=0.01):
    """The sample at which each burst begins: found on 1 ms frames where the
    bursts' band rises above threshold (of full scale) and to four times its
    level of the 10 ms before, at least half the bursts' spacing apart; then
    the first sample of the burst's own first half level, to a sample or two."""
    spectrum = numpy.fft.rfft(samples)
    freqs = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
    spectrum[(freqs < 16000) | (freqs >= 20000)] = 0
    band = numpy.abs(numpy.fft.irfft(spectrum, len(samples)))
    frame = rate // 1000
    n = len(band) // frame
    level = numpy.sqrt((band[:n * frame].reshape(n, frame) ** 2).mean(axis=1))
    found, last = [], -10 ** 9
    for i in numpy.nonzero(level > threshold)[0]:
        before = level[max(0, i - 12):max(0, i - 2)]
        # Not in the first 20 ms, where a recorder's start can click.
        if i >= 20 and i - last > BURST_EVERY_MS // 2 and level[i] > 4 * before.mean():
            start = max(0, (int(i) - 1) * frame)
            window = band[start:start + 4 * frame]
            found.append(start + int(numpy.argmax(window > 0.5 * window.max())))
            last = i
    return found


def tie(rec, reference):
    """The clock ms of a recording's index, from the bursts' onsets, and back,
    as runs of bursts that agree: a recorder that lost samples, or a
    reference that ran dry, ends one run and begins the next, and what falls
    between two runs is not placed."""
    bursts = burst_onsets(rec.samples, rec.rate)
    played = [p for p in reference.played if p == p]  # those that the reference could place
    # Each burst played with the onset nearest to where the run so far puts
    # it; the first of a run, from the first burst, which the recording has
    # whole: it began before the reference played. (Not from the recording's
    # start: a null sink's monitor moves by a second or so when a stream
    # joins.) An onset that is not a burst (a click of the recorder's or the
    # reference's) is never nearest.
    rate_ms = rec.rate / 1000.0
    # The first burst: the first onset with the second burst after it.
    first = [i for i in bursts if len(played) > 1 and any(
        abs(j - i - (played[1] - played[0]) * rate_ms) <= MISFIT_MS * rate_ms for j in bursts)]
    if not first:
        print("  no bursts in the recording")
        return []
    runs, run = [], []
    for p in played:
        expected = (run[-1][0] + (p - run[-1][1]) * rate_ms if run
                    else first[0] + (p - played[0]) * rate_ms)
        index = min(bursts, key=lambda i: abs(i - expected), default=None)
        if index is None or abs(index - expected) > BURST_EVERY_MS * 0.4 * rate_ms:
            continue
        if run and abs(index - expected) > MISFIT_MS * rate_ms:
            runs.append(run)  # the recording or the reference moved: a new run
            run = []
        run.append((index, p))
    runs.append(run)
    runs = [r for r in runs if len(r) >= 3]
    print("  %d bursts of %d, in %d runs that agree within %.1f ms, of %d bursts in all" % (
        len(bursts), len(played), len(runs), MISFIT_MS, sum(len(r) for r in runs)))
    return runs


def placing(runs, t):
    """(origin, slope) of a line through the bursts of a run within a second
    of t that places it and the 200 ms after it within MISFIT_MS; or None."""
    for run in runs:
        near = [(i, p) for i, p in run if abs(p - t) <= 1000]
        if len(near) < 3 or near[0][1] - 200 > t - 20 or near[-1][1] + 200 < t + 200:
            continue
        slope, origin = numpy.polyfit([i for i, _ in near], [p for _, p in near], 1)
        misfit = [p - (origin + slope * i) for i, p in near]
        if max(misfit) - min(misfit) <= MISFIT_MS:
            return origin, slope
    return None


def figures(values):
    if not values:
        return "-"
    p95 = statistics.quantiles(values, n=20)[18] if len(values) >= 20 else max(values)
    return "median %.1f ms, 95%% %.1f ms, slowest %.1f ms, spread %.1f ms" % (
        statistics.median(values), p95, max(values), max(values) - min(values))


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
    it. A note whose time before is not quiet, or that no run of bursts
    places, is left out: the counts of those not placed and of those not
    heard apart are the second and third values."""
    level = envelope(rec.samples, rec.rate, 50, 3000)
    found, unplaced, unheard = [], 0, 0
    for t in times:
        line = placing(tied, t)
        if line is None:
            unplaced += 1
            continue
        origin, slope = line
        start, end = int((t - 20 - origin) / slope), int((t + 200 - origin) / slope)
        if start < 0 or end > len(level):
            unplaced += 1
            continue
        window = level[start:end]
        peak = window.max()
        if peak < 0.003 or level[start:int((t - origin) / slope)].max() > 0.05 * peak:
            unheard += 1
            continue
        found.append(origin + slope * (start + int(numpy.argmax(window > 0.1 * peak))) - t)
    return found, unplaced, unheard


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


def through_the_piano(host, screen, times, shares):
    app = host.start("latency", trace=False)
    window, controls = host.wait_window("Tonebird", "#32770")
    app.wait_midi(lambda c: "synth" in [n for _, n, _ in c], timeout=10)
    time.sleep(2.5)  # the start-up count run out
    key = [c for c in controls if c["id"] == 1036][0]  # G3
    for _ in range(NOTES):
        times.append(screen.click(key["x"] + key["w"] // 2, key["y"] + key["h"] // 2))
        time.sleep(2.6)  # the note's two seconds, and its release, before the next
    # The click's share: when the device had each note.
    ons = [ms for ms, event, word in app.device()
           if event == "data" and word & 0xF0 == 0x90 and word >> 16 & 0x7F]
    shares[:] = [min([on for on in ons if on >= t] or [float("nan")]) - t for t in times]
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
    busy = busy_loops()
    try:
        straight_to_host(synth, times, BUSY_NOTES)
    finally:
        end_all(busy)


def busy_loops():
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(len(os.sched_getaffinity(0)))]


def end_all(procs):
    for proc in procs:
        proc.kill()
        proc.wait()


def under_load_that_comes_and_goes(synth, capture, times, told_times):
    """A key to the host every NOISY_EVERY_S and the reference told to play
    halfway between, for NOISY_S, while every core is busy for LOAD_S in
    every LOAD_EVERY_S."""
    done = threading.Event()

    def load():
        while not done.wait(LOAD_EVERY_S - LOAD_S):
            busy = busy_loops()
            done.wait(LOAD_S)
            end_all(busy)
    loader = threading.Thread(target=load)
    loader.start()
    client = Client(synth)
    began = time.time()
    try:
        while time.time() - began < NOISY_S:
            times.append(client.send(note_on(55)))
            time.sleep(0.3)
            client.send(note_off(55))
            time.sleep(NOISY_EVERY_S / 2 - 0.3)
            told_times.append(now_ms())
            capture.play_tone()
            time.sleep(NOISY_EVERY_S / 2)
    finally:
        done.set()
        loader.join()
        client.close()


# The host's size as its lines say it: a PipeWire cycle's frames, or a
# PulseAudio stream's ms.
# Not a stall's line: "for every stream (38 ms)" is how long the server
# stalled, not a length.
SIZE = re.compile(r"(?:cycles: (\d+) frames asked for|cycles(?: again)? \((\d+) frames\)"
                  r"|stream: (\d+) ms asked for|(?<!every )stream(?: again)? \((\d+) ms\))")


def sizes(synth):
    """(ms, size, unit) of each size that the host said, in order."""
    found = []
    for ms, text in synth.log():
        match = SIZE.search(text)
        if match:
            n = [g for g in match.groups() if g][0]
            found.append((ms, int(n), "frames" if "frames" in match.group(0) else "ms"))
    return found


def stream_ms(synth):
    """The length of the host's PulseAudio stream, as it last said."""
    said = [n for _, n, unit in sizes(synth) if unit == "ms"]
    return said[-1] if said else 10


def time_at_each_size(synth, since, until):
    """The share of the span at each size the host had, largest share first."""
    said = sizes(synth)
    before = [(n, unit) for ms, n, unit in said if ms <= since]
    if not before:
        return []
    spans, (n, unit), at = {}, before[-1], since
    for ms, m, u in [(ms, m, u) for ms, m, u in said if since < ms < until] + [(until, 0, "")]:
        spans[(n, unit)] = spans.get((n, unit), 0.0) + ms - at
        n, unit, at = m, u or unit, ms
    return sorted(((ms / (until - since), n, unit) for (n, unit), ms in spans.items()),
                  reverse=True)


def measure(host, screen, server, workdir, only=()):
    """Every figure through one server, on the output that make run chooses
    there; or those of the phases whose names have a word of only."""
    env = dict(os.environ, **server.env)
    program = os.environ.get("TONEBIRD_SYNTH") or os.path.join(
        HERE, "..", "..", "build", "host", "tonebird-synth")
    synth = Synth(os.path.join(workdir, "synth"), driver=live_output(env), env=env,
                  program=program).start()
    host.synth = synth
    tapped = isinstance(server, PipeWireServer)
    results, costs, shares = {}, {}, []

    def phase(name, play, told_name=None):
        """One recording of a phase; where told_name is given, the reference
        told to play in the same span is its own line of figures."""
        if only and not any(word in name for word in only):
            return
        slug = name.replace(" ", "-").replace(",", "")
        if tapped:
            capture = Tap(server, os.path.join(server.workdir, slug + ".wav"),
                          os.path.join(os.path.dirname(program), "tbtap"))
        else:
            capture = PulseTap(server, slug, os.path.join(os.path.dirname(program), "tbpulse"),
                               stream_ms(synth))
        since = now_ms()
        times, told_times = [], []
        if told_name:
            play(times, capture, told_times)
        else:
            play(times, capture)
        until = now_ms()
        rec = Recording(capture.stop(), capture.started_ms)
        tied = tie(rec, capture)
        changes = [text[len("Sound: "):] for ms, text in synth.log()
                   if ms > since and text.startswith("Sound:")
                   and ("asks for" in text or "takes a" in text or "stalled" in text
                        or "unless" in text or "playable" in text)]
        results[name] = note_onsets_after(rec, tied, times) + (changes, time_at_each_size(
            synth, since, until))
        if told_name:
            results[told_name] = note_onsets_after(rec, tied, told_times) + ([], [])

    try:
        # The host's phase first: the graph's first seconds with its stream
        # have moved the reference's recording on PipeWire.
        phase("a note sent straight to the host", lambda t, c: straight_to_host(synth, t))
        phase("the reference client, told to play", lambda t, c: told(c, t))
        phase("a click on a key", lambda t, c: through_the_piano(host, screen, t, shares))
        phase("the first note after rests of %s s" % ", ".join(str(r) for r in RESTS_S),
              lambda t, c: after_rests(synth, t, costs))
        phase("straight, every core busy", lambda t, c: while_busy(synth, t))
        if not only or any(word in "straight, after the busy spell" for word in only):
            time.sleep(CALM_S)
        phase("straight, after the busy spell and a calm minute",
              lambda t, c: straight_to_host(synth, t))
        phase("keys for 5 minutes, every core busy for 1 s in every 20",
              lambda t, c, r: under_load_that_comes_and_goes(synth, c, t, r),
              told_name="the reference client, told in the same 5 minutes")
    finally:
        synth.stop()
    log = synth.log()
    said = [text for _, text in log if "from key to sound" in text]
    renders = [text for _, text in log if text.startswith("render:")]
    return (results, costs, shares, said[0] if said else "the host said nothing of its delay",
            renders)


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


def processor_times():
    """The machine's processors' time so far, in ticks: (busy, stolen by the
    hypervisor, all), from the first line of /proc/stat."""
    with open("/proc/stat") as f:
        ticks = [int(v) for v in f.readline().split()[1:]]
    idle = ticks[3] + ticks[4]  # idle, waiting for I/O
    steal = ticks[7] if len(ticks) > 7 else 0
    total = sum(ticks[:8])
    return total - idle - steal, steal, total


def stolen_since(before):
    """What a virtual machine's processors lost to other guests since before:
    time that every thread here, the realtime ones too, waits through."""
    busy, steal, total = (now - then for now, then in zip(processor_times(), before))
    return "%.1f%% of their time taken by the hypervisor, %.1f%% busy" % (
        100.0 * steal / max(total, 1), 100.0 * busy / max(total, 1))


def main(build, workdir):
    os.makedirs(workdir, exist_ok=True)
    began = processor_times()
    host = Host(os.path.join(workdir, "wine"), build)
    host.start_display()
    # BENCH_PHASES="keys busy": only the phases whose names have one of the words.
    only = os.environ.get("BENCH_PHASES", "").split()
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
                                                 os.path.join(workdir, kind.__name__ + "-synth"),
                                                 only))
            finally:
                server.stop()
    finally:
        host.stop()
    print("\nThe machine's processors while the phases ran: %s" % stolen_since(began))
    print("The machine's timers, a thread's 5 ms sleeps woken late (%s)" % timer_lateness())
    for title, results, costs, shares, said, renders in report:
        print("\n%s, null sink; %s" % (title, said))
        reference = {name: v for name, (v, _, _, _, _) in results.items()
                     if name.startswith("the reference")}
        for name, (values, unplaced, unheard, changes, spent) in results.items():
            ratio = ""
            # Beside the reference of the same span where there is one.
            floor = reference.get("the reference client, told in the same 5 minutes"
                                  if name.startswith("keys for") else
                                  "the reference client, told to play")
            if floor and values and not name.startswith("the reference"):
                ratio = "; %.2fx the reference's median" % (
                    statistics.median(values) / statistics.median(floor))
            print("  %s, to sound, %d: %s%s" % (name, len(values), figures(values), ratio))
            if unplaced:
                print("    not placed: %d, outside every run of bursts that agree" % unplaced)
            if unheard:
                print("    not heard apart: %d, not quiet before or too quiet" % unheard)
            print("    each: %s" % " ".join("%.1f" % v for v in values))
            if name == "a click on a key":
                print("    of which click to device: %s" % figures(
                    [v for v in shares if v == v]))
            if spent:
                print("    time at each length: %s" % ", ".join(
                    "%d %s %.0f%%" % (n, unit, share * 100) for share, n, unit in spent))
            for change in changes:
                print("    meanwhile: %s" % change)
        for name, (cpu, woken) in costs.items():
            print("  %d s %s: the host's CPU time %.0f ms, wake-ups %d" % (IDLE_S, name, cpu, woken))
        for line in renders:
            print("  the host's %s" % line)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
