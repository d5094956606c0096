"""The piano heard through real sound servers, PulseAudio and PipeWire, and
through a server's restart and the synthesizer's: servers of the tests' own,
their null sink's monitor recorded."""
import os
import signal
import subprocess
import time
import unittest

from recording import Recording, equal_tempered
from session import SOUND_WORK_DIR, PianoCase
from soundserver import PipeWireServer, PulseServer, can_be_realtime
from launcher.synth import Synth, live_output, now_ms

VIOLIN, A4, KEY_A4 = 40, 69, 1033


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


class Heard:
    """A key heard through a server, on the output that make run chooses there:
    mixed into a test case for each server."""

    SERVER, NAME = PulseServer, "pulse"

    @classmethod
    def setUpClass(cls):
        cls.server = cls.SERVER(os.path.join(SOUND_WORK_DIR, cls.NAME)).start()
        cls.said = []
        env = dict(os.environ, **cls.server.env)
        cls.synth = Synth(os.path.join(SOUND_WORK_DIR, cls.NAME + "-synth"),
                          driver=live_output(env), env=env, say=cls.said.append).start()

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

    def heard(self, app, controls, name, realtime=False, pitch=True, note=A4, key=KEY_A4,
              sink="tonebird_test", search_ms=300.0):
        """Plays a key into a recording of the sink; returns the recording,
        aligned on the note, and the note-on's time, once its pitch is right
        (where asked: a busy machine may shift the slow start of a violin)."""
        capture = self.server.record(name, realtime, sink)
        seen = len(app.short_messages())
        self.host.click_control(self.control(controls, key))
        app.wait_midi(lambda c: note_on(note) in [w for _, w in app.short_messages()[seen:]])
        on = [t for t, w in app.short_messages()[seen:] if w == note_on(note)][0]
        time.sleep(2.3)
        rec = Recording(capture.stop(), capture.started_ms)
        self.assertTrue(rec.align(on, search_ms), "no sound near the note-on")
        print("\n  recorded %.0f ms, the note from %.0f ms" % (rec.duration_ms(), on - rec.started_ms))
        if pitch:
            heard = rec.pitch(on + 100, on + 600)
            self.assertAlmostEqual(equal_tempered(note), heard, delta=equal_tempered(note) * 0.01)
        return rec, on

    def assertViolin(self, rec, on):
        """A held violin: it keeps its level where a piano would decay."""
        drop = rec.level_db(on + 200, on + 500) - rec.level_db(on + 1400, on + 1800)
        print("\n  %.1f dB quieter at 1.4 to 1.8 s than at 0.2 to 0.5 s" % drop)
        self.assertLess(drop, 6.0, "not the violin chosen: it decays like the piano")

    def test_a_key_is_heard_through_the_sound_server(self):
        app, controls = self.settled(self.NAME + "-heard")
        rec, on = self.heard(app, controls, "heard")
        self.assertGreater(rec.level_db(on, on + 500), -40.0)
        self.wait_said("from key to sound")  # and it said what the delay is

    def test_a_key_after_the_output_has_rested_is_heard(self):
        app, controls = self.settled(self.NAME + "-rested")
        since = now_ms()

        def rested():
            return any("resting" in text and ms > since for ms, text in self.synth.log())
        end = time.time() + 30  # the last note's release, then ten seconds
        while time.time() < end and not rested():
            time.sleep(0.2)
        self.assertTrue(rested(), "the host never let its output rest")
        # A stream that joins PulseAudio's null sink after its monitor is being
        # recorded moves the recording's timing by a second or two: the note
        # is looked for that much around the note-on (quiet before it).
        rec, on = self.heard(app, controls, "rested", search_ms=2500.0)
        self.assertGreater(rec.level_db(on, on + 500), -40.0)

    def test_the_sound_follows_the_output_that_the_user_chooses(self):
        app, controls = self.settled(self.NAME + "-follow")
        self.server.add_sink("headset")
        self.addCleanup(self.server.choose_sink, "tonebird_test")
        self.heard(app, controls, "before-headset")
        self.server.choose_sink("headset")
        rec, on = self.heard(app, controls, "headset", sink="headset")
        self.assertGreater(rec.level_db(on, on + 500), -40.0)

    def test_a_held_violin_has_no_gap_while_every_core_is_busy(self):
        if not can_be_realtime():
            self.skipTest("no realtime scheduling here for a recorder that cannot be starved")
        app, controls = self.settled(self.NAME + "-busy", VIOLIN)
        busy = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
                for _ in range(os.cpu_count() or 1)]
        try:
            rec, on = self.heard(app, controls, "busy", realtime=True, pitch=False)
        finally:
            for proc in busy:
                proc.kill()
                proc.wait()
        rec.FRAME_MS = 5
        frames = [db for _, db in rec.envelope(on + 300, on + 1700)]
        level = sorted(frames)[len(frames) // 2]
        print("\n  the note's 5 ms frames: median %.1f dB, the quietest %.1f dB"
              % (level, min(frames)))
        self.assertGreater(min(frames), level - 15.0, "a gap in the held note")


class ThroughPipeWire(Heard, PianoCase):
    """PipeWire, through a stream of its own."""

    SERVER, NAME = PipeWireServer, "pipewire"

    def test_the_output_is_pipewire_s_own(self):
        # What the host opened and played through, not only the launcher's choice.
        self.assertEqual("pipewire", self.synth.driver)
        self.wait_said("Sound: PipeWire, about")
        self.assertEqual([], [line for line in self.said
                              if line.startswith("Sound: the sound server")])

    def test_after_pipewire_restarts_keys_are_heard_again(self):
        app, controls = self.settled("pipewire-restart")
        self.server.stop()
        self.wait_said("PipeWire has gone")
        self.server.start()
        self.wait_said("PipeWire is back")
        self.heard(app, controls, "pipewire-restart")


class SoundServer(Heard, PianoCase):
    """PulseAudio: restarted, and the synthesizer killed."""

    def test_after_the_server_restarts_keys_are_heard_as_the_chosen_instrument(self):
        app, controls = self.settled("server-restart", VIOLIN)
        self.server.stop()
        self.wait_said("sound server has gone")
        # A key played with no sound server is not heard later.
        seen = len(app.short_messages())
        self.host.click_control(self.control(controls, 1044))  # C6
        self.server.start()
        self.wait_said("sound server is back")
        # Its note goes on until its note-off: nothing of it is heard.
        capture = self.server.record("while-c6-holds")
        app.wait_midi(lambda c: 0x5490 in [w for _, w in app.short_messages()[seen:]])
        rec = Recording(capture.stop(), capture.started_ms)
        loudest = max(db for _, db in rec.envelope(rec.started_ms, rec.started_ms + rec.duration_ms()))
        print("\n  the loudest while the key played without a server holds: %.1f dB" % loudest)
        self.assertLess(loudest, -60.0, "the key played without a server sounds after all")
        rec, on = self.heard(app, controls, "restart")
        self.assertViolin(rec, on)

    def test_a_killed_synthesizer_is_started_again_and_plays_the_chosen_instrument(self):
        app, controls = self.settled("server-host-killed", VIOLIN)
        restarts = self.synth.restarts()
        os.kill(self.synth.proc.pid, signal.SIGKILL)
        self.wait_said("starting it again")
        # The device finds it again by itself, and tells it the instrument first.
        app.wait_midi(lambda c: [n for _, n, _ in c if n in ("lost", "synth")][-2:] ==
                      ["lost", "synth"], timeout=10)
        self.assertEqual(restarts + 1, self.synth.restarts())
        # The sink settles on the new stream's latency before its monitor is
        # recorded: a recording begun at once loses a second or so.
        time.sleep(2.0)
        rec, on = self.heard(app, controls, "host-killed")
        self.assertViolin(rec, on)


if __name__ == "__main__":
    unittest.main()


class Supervisor(unittest.TestCase):
    """The launcher's care of the synthesizer, with no piano: restarts on the
    same port, and gives up after the third stop within a minute."""

    def test_three_stops_within_a_minute_and_it_gives_up_saying_why(self):
        said = []
        workdir = os.path.join(SOUND_WORK_DIR, "supervised")
        synth = Synth(workdir, wav=os.path.join(workdir, "synth.wav"), say=said.append).start()
        self.addCleanup(synth.stop)
        port = synth.port
        for stop in range(3):
            proc = synth.proc
            os.kill(proc.pid, signal.SIGKILL)
            end = time.time() + 10
            while time.time() < end and (synth.proc is proc or synth.restarts() < stop + 1) \
                    and synth.gave_up is None:
                time.sleep(0.05)
        self.assertEqual(2, synth.restarts())  # after the first and second stops
        self.assertEqual(port, synth.port)
        self.assertEqual(2, sum("starting it again" in line for line in said))
        self.assertIsNotNone(synth.gave_up)
        self.assertIn("third stop within a minute", said[-1])
        self.assertIsNotNone(synth.proc.poll())  # and nothing runs
