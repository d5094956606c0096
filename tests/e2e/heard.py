"""What the sound tests through real servers share: a piano heard through a
server of the tests' own (PulseAudio or PipeWire), its null sink's monitor
recorded; the host kept from running; the gaps of a held note."""
import os
import signal
import subprocess
import time

# What the host says of a miss that it counts and does not grow for, and of
# a size that stays at its ceiling: the same words on every server.
MISSED, CEILING = "unless that happens again soon", "keeps the keys playable"
STALLED = "itself stalled"  # the server's own stall, for every stream

from client import Client, note_off, program
from recording import Recording, equal_tempered
from session import SOUND_WORK_DIR
from soundserver import PulseServer, can_be_realtime
from launcher.synth import Synth, live_output, now_ms

VIOLIN, A4, KEY_A4 = 40, 69, 1033


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


def said_after(synth, words, since, timeout):
    """The time of the host's first line with words after since, waited for."""
    end = time.time() + timeout
    while time.time() < end:
        found = [ms for ms, text in synth.log() if words in text and ms > since]
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def misses_told(synth, since):
    """The host's lines since since that tell a miss: of its own, counted or
    grown for (a growth's line on every server ends "rather than break up");
    a stall of the server's; or one of either that the user is not told of
    again (the log's "missed: " lines)."""
    return [text for ms, text in synth.log()
            if ms > since and ("rather than break up" in text or MISSED in text or
                               STALLED in text or text.startswith("missed: "))]


VIOLIN_BAND, HUM_HZ, HUM_BAND = (50, 8000), 12000, (11000, 13000)


def starve(pid, ms, away=()):
    """Keeps every thread of pid from running for ms, as a machine too busy
    to run it would: on one core, under a realtime loop of higher priority;
    the threads of the processes away (the sound server's) off that core, so
    that it is the host alone that cannot run."""
    core = max(os.sched_getaffinity(pid))
    kept = {}
    for owner in (pid,) + tuple(away):
        for t in os.listdir("/proc/%d/task" % owner):
            kept[int(t)] = os.sched_getaffinity(int(t))
            os.sched_setaffinity(int(t), {core} if owner == pid else kept[int(t)] - {core})
    try:
        subprocess.run(["chrt", "-f", "50", "taskset", "-c", str(core), "/usr/bin/python3", "-c",
                        "import time\nend = time.monotonic() + %f\n"
                        "while time.monotonic() < end: pass" % (ms / 1000.0)], check=True)
    finally:
        for t, cores in kept.items():
            os.sched_setaffinity(t, cores)


def frames_db(rec, on, start_ms, end_ms):
    """(ms, dB) of the 5 ms frames of a span after on."""
    rec.FRAME_MS = 5
    return rec.envelope(on + start_ms, on + end_ms)


def gaps(rec, on, what, start_ms=300, end_ms=1700):
    """The 5 ms frames of a held sound far below its level: when, after on."""
    frames = frames_db(rec, on, start_ms, end_ms)
    level = sorted(db for _, db in frames)[len(frames) // 2]
    print("\n  %s, 5 ms frames: median %.1f dB, the quietest %.1f dB" % (
        what, level, min(db for _, db in frames)))
    return [round(t - on) for t, db in frames if db < level - 15.0]


class Hum:
    """Another client's stream beside the piano's: a steady quiet tone at
    HUM_HZ, played by the benchmark's reference client."""

    def __init__(self, server):
        program = os.path.join(os.path.dirname(os.environ["TONEBIRD_SYNTH"]), "tbpulse")
        self.proc = subprocess.Popen([program, "20", os.path.join(server.workdir, "hum.bursts"),
                                      str(HUM_HZ)], env=server.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the hum did not start: " + self.proc.communicate()[1])

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        print("\n  " + self.proc.communicate(timeout=20)[1].strip())


def assert_no_gap(case, rec, on, start_ms=300, end_ms=1700):
    """A held note heard, in 5 ms frames none far below its level."""
    frames = [db for _, db in frames_db(rec, on, start_ms, end_ms)]
    level = sorted(frames)[len(frames) // 2]
    print("\n  the note's 5 ms frames: median %.1f dB, the quietest %.1f dB" % (level, min(frames)))
    case.assertGreater(level, -40.0, "the note is not heard")
    case.assertGreater(min(frames), level - 15.0, "a gap in the held note")


class Through:
    """A key heard through a server, on the output that make run chooses there:
    mixed into a test case for each server."""

    SERVER, NAME = PulseServer, "pulse"
    WAITS = {}  # the host's own waits, where a case needs them shorter

    @classmethod
    def setUpClass(cls):
        cls.server = cls.SERVER(os.path.join(SOUND_WORK_DIR, cls.NAME)).start()
        cls.said = []
        env = dict(os.environ, **cls.server.env)
        try:
            cls.synth = Synth(os.path.join(SOUND_WORK_DIR, cls.NAME + "-synth"),
                              driver=live_output(env), env=env, say=cls.said.append,
                              waits=cls.WAITS).start()
        except BaseException:  # no tearDownClass follows: the server is left to none
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.synth.stop()
        cls.server.stop()

    def settled(self, name, instrument=None):
        app, window, controls = self.start(name, lang_env=self.synth.device_env())
        app.wait_midi(lambda c: "synth" in [n for _, n, _ in c], timeout=10)
        if instrument is not None:
            self.type_into(self.control(controls, 1001), str(instrument))
            change = 0xC0 | instrument << 8

            def counted_out(_):  # the typing restarted the note count: the note-off ends it
                words = [w for _, w in app.short_messages()]
                return change in words and 0x90 in words[words.index(change):]
            app.wait_midi(counted_out)
        app.wait_quiet()
        return app, controls

    def wait_said(self, words, timeout=15.0):
        end = time.time() + timeout
        while time.time() < end:
            if any(words in line for line in self.said):
                return
            time.sleep(0.1)
        self.fail("the synthesizer never said %r; it said %r" % (words, self.said))

    def heard(self, app, controls, name, realtime=True, pitch=True, note=A4, key=KEY_A4,
              sink="tonebird_test", search_ms=300.0, latency_ms=10, band=None, again=True):
        """Plays a key into a recording of the sink; returns the recording,
        aligned on the note, and the note-on's time, once its pitch is right
        (where asked: a busy machine may shift the slow start of a violin).
        The recorder is realtime where the system grants it: on PipeWire it
        is a node of the graph, and one that the other tests' load delays
        breaks every stream's cycle, the piano's too. Where the host fell
        behind during the key and told it (counted the miss, or grew at it),
        which breaks up the note, the key is played again: until one is
        played without a miss, five times at most (as many as the host can
        grow from its first length to its longest, and one more); not where
        the caller judges the misses itself (again=False)."""
        attempts = 5 if again else 1
        for attempt in range(1, attempts + 1):
            since = now_ms()
            capture = self.server.record("%s-%d" % (name, attempt), realtime, sink, latency_ms)
            seen = len(app.short_messages())
            self.host.click_control(self.control(controls, key))
            app.wait_midi(lambda c: note_on(note) in [w for _, w in app.short_messages()[seen:]])
            on = [t for t, w in app.short_messages()[seen:] if w == note_on(note)][0]
            time.sleep(2.3)
            rec = Recording(capture.stop(), capture.started_ms)
            told = misses_told(self.synth, since)
            if told and attempt < attempts:
                print("\n  the host missed: %r" % told)
                continue
            if band:  # only the band asked for; the whole beside it, aligned with it
                whole, rec = rec, rec.band(*band)
            self.assertTrue(rec.align(on, search_ms), "no sound near the note-on")
            if band:
                whole.started_ms, rec.whole = rec.started_ms, whole
            print("\n  recorded %.0f ms, the note from %.0f ms"
                  % (rec.duration_ms(), on - rec.started_ms))
            if not pitch:
                return rec, on
            heard = rec.pitch(on + 100, on + 600)
            self.assertAlmostEqual(equal_tempered(note), heard, delta=equal_tempered(note) * 0.01)
            return rec, on

    def assertViolin(self, rec, on):
        """A held violin: it keeps its level where a piano would decay."""
        drop = rec.level_db(on + 200, on + 500) - rec.level_db(on + 1400, on + 1800)
        print("\n  %.1f dB quieter at 1.4 to 1.8 s than at 0.2 to 0.5 s" % drop)
        self.assertLess(drop, 6.0, "not the violin chosen: it decays like the piano")


class Heard(Through):
    """What each server hears of the piano."""

    def test_a_key_is_heard_through_the_sound_server(self):
        app, controls = self.settled(self.NAME + "-heard")
        rec, on = self.heard(app, controls, "heard")
        self.assertGreater(rec.level_db(on, on + 500), -40.0)
        self.wait_said("from key to sound")  # and it said what the delay is

    def test_the_sound_follows_the_output_that_the_user_chooses(self):
        app, controls = self.settled(self.NAME + "-follow")
        self.server.add_sink("headset")
        self.addCleanup(self.server.choose_sink, "tonebird_test")
        self.heard(app, controls, "before-headset")
        self.server.choose_sink("headset")
        rec, on = self.heard(app, controls, "headset", sink="headset")
        self.assertGreater(rec.level_db(on, on + 500), -40.0)


class Rested(Through):
    """The host's output at rest, after a while with nothing to play: a few
    seconds here, where a user's host rests after a minute."""

    WAITS = {"idle": 3000}

    def test_a_key_after_the_output_has_rested_is_heard(self):
        app, controls = self.settled(self.NAME + "-rested")
        since = now_ms()

        def rested():
            return any("resting" in text and ms > since for ms, text in self.synth.log())
        end = time.time() + 20  # the last note's release, then the rest
        while time.time() < end and not rested():
            time.sleep(0.2)
        self.assertTrue(rested(), "the host never let its output rest")
        # A stream that joins PulseAudio's null sink after its monitor is being
        # recorded moves the recording's timing by a second or two: the note
        # is looked for that much around the note-on (quiet before it).
        rec, on = self.heard(app, controls, "rested", search_ms=2500.0)
        self.assertGreater(rec.level_db(on, on + 500), -40.0)


class Busy(Through):
    """A held note on a machine whose every core is busy: a machine of two
    cores, the test's own, every process of the test on them (the server,
    the host, the program, the recorder and the load). A virtual machine
    whose every processor is busy loses them to its hypervisor's other
    guests, for milliseconds at a time, which no client of any server
    stands; two of them busy cost the same load on each core, and the rest
    stay free."""

    CORES = 2

    @classmethod
    def setUpClass(cls):
        cls.cores = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(cls.cores)[:cls.CORES])
        try:
            super().setUpClass()
        except BaseException:
            os.sched_setaffinity(0, cls.cores)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            os.sched_setaffinity(0, cls.cores)

    def test_a_held_violin_has_no_gap_while_every_core_is_busy(self):
        if not can_be_realtime():
            self.skipTest("no realtime scheduling here for a recorder that cannot be starved")
        app, controls = self.settled(self.NAME + "-busy", VIOLIN)
        hum = Hum(self.server)
        self.addCleanup(hum.stop)
        busy = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
                for _ in range(len(os.sched_getaffinity(0)))]
        try:
            # A gap that the hum has too is one that every stream had, in the
            # server or in its monitor: the note is played again. A gap of
            # the piano's alone is told, and the host grows for it, a step at
            # a time, to its ceiling at most; a note after is whole: five
            # notes at most, the last judged.
            for attempt in range(1, 6):
                since = now_ms()
                # A recorder that may fall 100 ms behind: on a machine this busy
                # a 10 ms one loses samples now and then, whatever it records.
                rec, on = self.heard(app, controls, "busy-%d" % attempt, realtime=True,
                                     pitch=False, latency_ms=100, band=VIOLIN_BAND, again=False)
                piano = gaps(rec, on, "the piano")
                everyone = gaps(rec.whole.band(*HUM_BAND), on, "the hum")
                said = [text for ms, text in self.synth.log() if ms > since]
                alone = [t for t in piano if all(abs(t - u) > 10 for u in everyone)]
                if not piano:
                    break
                print("\n  note %d: gaps at %s ms, %d of them the piano's alone; the host said %r"
                      % (attempt, piano, len(alone), said))
                self.assertTrue(not alone or misses_told(self.synth, since),
                                "gaps in the piano's stream alone (ms after the note-on) that "
                                "the host did not tell")
                self.assertFalse(alone and any(CEILING in t for t in said),
                                 "gaps of the piano's alone at the host's ceiling")
                self.assertLess(attempt, 5, "five notes, and the last still broken up")
        finally:
            for proc in busy:
                proc.kill()
                proc.wait()


class Sized:
    """The host's own cycle or stream length: each that it may choose heard;
    after stalls of its own that repeat, a step longer, then shorter again
    once calm, between notes; at its ceiling, no longer; a stall of the
    server itself told once and not grown for. A server of its own, with no
    other stream of the piano's to hold the graph's cycles: mixed into a test
    case for each server."""

    SERVER, NAME = PulseServer, "pulse-sized"
    # What --buffer-ms asks for, and the line in which the host says it asks for it.
    CYCLES = [(ms, "stream: %d ms asked for" % ms) for ms in (10, 33, 80)]
    GREW, SHRANK = "takes a longer stream", "takes a shorter stream"
    # The step after the first size, as the host says it; the
    # ceiling, as --buffer-ms asks for it.
    STEP, CEILING_MS = "(15 ms)", 33
    SETTLE_S = 2.0  # a null sink's monitor moves when a stream joins: recorded after

    @classmethod
    def setUpClass(cls):
        cls.server = cls.SERVER(os.path.join(SOUND_WORK_DIR, cls.NAME)).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def own_synth(self, name, buffer_ms=None, waits=None):
        env = dict(os.environ, **self.server.env)
        synth = Synth(os.path.join(SOUND_WORK_DIR, "%s-%s-synth" % (self.NAME, name)),
                      driver=live_output(env), env=env, buffer_ms=buffer_ms, waits=waits).start()
        self.addCleanup(synth.stop)
        self.assertIsNotNone(said_after(synth, "from key to sound", 0, 10), synth.log())
        time.sleep(self.SETTLE_S)
        return synth

    def straight(self, client, name, words=(), note=A4, hold_s=2.0, during=None):
        """A note sent straight to the host, after words, recorded; during(),
        where given, runs while it sounds. The recording, aligned, and the
        note-on's and note-off's times."""
        capture = self.server.record(name, realtime=True, latency=self.RECORDER_LATENCY)
        if words:
            client.send(*words)
        on = client.send(note_on(note))
        if during:
            time.sleep(0.5)
            during()
        time.sleep(hold_s)
        off = client.send(note_off(note))
        rec = Recording(capture.stop(), capture.started_ms)
        self.assertTrue(rec.align(on), "no sound near the note-on")
        return rec, on, off

    def until_whole(self, client, synth, name, hold_s=2.0, start_ms=300, end_ms=1700):
        """A note sent straight to the host, and again while the host tells
        a miss during each: where the machine does not hold a length, the
        host counts the miss, grows at the next, and a note after is heard
        whole at the longer one; a server that falls behind again may take it
        a step more (seen here: 10, 15, then 22 ms, each "the sound server
        fell behind"). A miss shorter than the 5 ms frames that gaps are read
        in stretches the note all the same. Five notes at most; the last, to
        be judged, and the first note-on's time."""
        first = None
        for attempt in range(1, 6):
            rec, on, _ = self.straight(client, "%s-%d" % (name, attempt), hold_s=hold_s)
            first = first or on
            told = misses_told(synth, on)
            if attempt == 5 or not told:
                return rec, on, first
            gaps(rec, on, "the key", start_ms, end_ms)
            print("\n  a miss at the length it had, told: %r" % told)

    def test_a_key_is_heard_at_each_cycle_the_host_may_choose(self):
        for buffer_ms, asked in self.CYCLES:
            with self.subTest(buffer_ms=buffer_ms):
                synth = self.own_synth("cycle-%d" % buffer_ms, buffer_ms)
                client = Client(synth)
                try:
                    rec, on, _ = self.until_whole(client, synth, "cycle-%d" % buffer_ms, 1.0,
                                                  50, 900)
                    # A gap stretches the note: its pitch is read where it is whole.
                    self.assertAlmostEqual(equal_tempered(A4), rec.pitch(on + 100, on + 600),
                                           delta=equal_tempered(A4) * 0.01)
                    assert_no_gap(self, rec, on, 50, 900)
                    self.assertIsNotNone(said_after(synth, asked, 0, 10), synth.log())
                finally:
                    # Gone before the next length: a stream left behind would
                    # hold the graph to its own cycles.
                    client.close()
                    synth.stop()

    def stalls(self, synth, times, apart_s=1.0, starved=None):
        """The host kept from running for 100 ms, times times, apart_s apart;
        each (from, to) on the host's clock added to starved, where given."""
        def starving():
            for i in range(times):
                if i:
                    time.sleep(apart_s)
                begun = now_ms()
                starve(synth.proc.pid, 100, self.server.pids())
                if starved is not None:
                    starved.append((begun, now_ms()))
        return starving

    def test_after_stalls_a_step_longer_then_shorter_again_between_notes(self):
        if not can_be_realtime():
            self.skipTest("no realtime scheduling here to keep the host from running")
        # A calm spell of 10 s and steps of 2 s, where a user's host waits a
        # minute and 10 s: the same rules, seen sooner.
        synth = self.own_synth("stall", waits={"floor": 10000, "calm": 2000})
        client = Client(synth)

        # Kept from running once: counted; again within the spell: a step
        # longer; a third time while the longer size fills: no more.
        since, starved = now_ms(), []
        rec, on, ended = self.straight(client, "stall", [program(VIOLIN)],
                                       during=self.stalls(synth, 3, apart_s=1.2, starved=starved))
        grew = said_after(synth, self.GREW, on, 5)
        self.assertIsNotNone(grew, "the host did not grow after the stalls: %r" % synth.log())
        said = [(ms, t) for ms, t in synth.log() if ms > since and t.startswith("Sound:")]
        # A busy machine may stall the whole graph at any time, and the host
        # says so: not for the spells that it alone was kept from running.
        self.assertEqual([], [(ms, t) for ms, t in synth.log() if STALLED in t and
                              any(begun <= ms <= woke + 300 for begun, woke in starved)],
                         "the host took its own lateness for the server's: %r" % (starved,))
        self.assertFirstCounted(said)
        grown = [(ms, t) for ms, t in said if self.GREW in t]
        self.assertIn(self.STEP, grown[0][1], "not by one step")
        # A machine that does not hold the longer size either may take it
        # a step more, but not while it settles.
        self.assertEqual([], [t for ms, t in grown[1:] if ms < grown[0][0] + 2000], said)
        shrank = said_after(synth, self.SHRANK, grew, 30)  # after the calm spell
        self.assertIsNotNone(shrank, "the host did not shrink after calm: %r" % synth.log())
        self.assertGreater(shrank, ended, "it shrank while the note sounded")
        self.assertGreater(shrank - grew, 10000 - 100, "it shrank before the calm spell was over")
        print("\n  longer %.0f ms after the note-on, shorter %.1f s after the note-off"
              % (grew - on, (shrank - ended) / 1000.0))
        # Where the machine does not hold the length it shrank to, the host
        # tells the gap, grows, and a key after is whole.
        rec, on, first = self.until_whole(client, synth, "after-the-shrink")
        self.assertLess(shrank, first, "it shrank after the next note began")
        assert_no_gap(self, rec, on)
        client.close()

    def assertFirstCounted(self, said):
        """The first miss told after a stall of the host's own is counted, not grown for."""
        told = [t for _, t in said if MISSED in t or self.GREW in t or CEILING in t]
        self.assertTrue(told and MISSED in told[0], "the first stall was not counted: %r" % said)

    def test_at_its_ceiling_the_host_keeps_its_size_and_says_so_once(self):
        if not can_be_realtime():
            self.skipTest("no realtime scheduling here to keep the host from running")
        synth = self.own_synth("ceiling", self.CEILING_MS)
        client = Client(synth)
        since = now_ms()
        self.straight(client, "ceiling", [program(VIOLIN)], during=self.stalls(synth, 4))
        said = [t for ms, t in synth.log() if ms > since and t.startswith("Sound:")]
        self.assertEqual(1, sum(CEILING in t for t in said), said)
        self.assertEqual([], [t for t in said if self.GREW in t])
        client.close()

    def test_a_stall_of_the_server_itself_is_told_once_and_the_size_kept(self):
        if not can_be_realtime():
            self.skipTest("no realtime scheduling here to keep the host from running")
        synth = self.own_synth("server-stall", waits={"floor": 10000, "calm": 2000})
        client = Client(synth)
        # A step longer first, for stalls of its own, so that a calm spell runs.
        self.straight(client, "server-stall-grown", [program(VIOLIN)],
                      during=self.stalls(synth, 2, apart_s=1.2))
        grew = said_after(synth, self.GREW, 0, 5)
        self.assertIsNotNone(grew, synth.log())
        time.sleep(max(0.0, (grew + 3000 - now_ms()) / 1000.0))

        stopped = []  # (from, to) of each stop, on the host's clock

        def stalls():  # the whole server, every stream of it, stopped twice
            for _ in range(2):
                os.kill(self.server.core_pid(), signal.SIGSTOP)
                begun = now_ms()
                time.sleep(0.15)
                os.kill(self.server.core_pid(), signal.SIGCONT)
                stopped.append((begun, now_ms()))
                time.sleep(0.6)
        since = now_ms()
        _, _, ended = self.straight(client, "server-stall", during=stalls)
        said = [(ms, text) for ms, text in synth.log() if ms > since and text.startswith("Sound:")]
        # Told once in the host's life: for the stops, or for a stall of the
        # graph that a busy machine made before them.
        told = [ms for ms, text in synth.log() if STALLED in text and text.startswith("Sound:")]
        self.assertEqual(1, len(told), synth.log())
        self.assertLess(told[0], stopped[-1][1] + 300, synth.log())
        # Neither grown nor counted for the stops: what the server finds
        # empty as it wakes from one is told within a few cycles of it, and
        # the host takes what it misses while the server catches up, and
        # for as long as the stall after, for the stall's. A server that
        # falls behind later is another matter, which a longer size does cover.
        self.assertEqual([], [(ms, t) for ms, t in said if (self.GREW in t or MISSED in t) and
                              any(begun <= ms <= woke + 100 for begun, woke in stopped)],
                         (stopped, said))
        # Nor do the stops restart the calm spell: the size steps back a calm
        # spell after the last miss of its own (told, or within the 2 s after
        # a told one that the host takes for the same), once the note's
        # release is over; not a calm spell after the stops.
        shrank = said_after(synth, self.SHRANK, ended, 25)
        self.assertIsNotNone(shrank, synth.log())
        own = max([grew] + [ms for ms, t in synth.log() if ms < shrank and (
            self.GREW in t or MISSED in t or CEILING in t)])
        print("\n  grown %.1f s before the stops; shorter %.1f s after the last" % (
            (stopped[0][0] - grew) / 1000.0, (shrank - stopped[-1][1]) / 1000.0))
        self.assertLess(shrank, max(own + 2000 + 10000, ended + 3000) + 1000,
                        "the server's stalls restarted the calm spell: %r" % said)
        client.close()
