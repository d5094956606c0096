"""The piano heard through a PulseAudio server of the tests' own: restarted,
and the synthesizer killed."""
import os
import signal
import time
import unittest

from heard import Heard, VIOLIN, said_after
from recording import Recording
from session import SOUND_WORK_DIR, PianoCase
from launcher.synth import Synth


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

    def test_the_host_by_itself_takes_the_pulseaudio_server(self):
        # --output auto: the host's own table, which the launcher asks too.
        env = dict(os.environ, **self.server.env)
        synth = Synth(os.path.join(SOUND_WORK_DIR, "pulse-auto-synth"), driver="auto",
                      env=env).start()
        self.addCleanup(synth.stop)
        self.assertIsNotNone(said_after(synth, "Sound: the sound server (PulseAudio or PipeWire), "
                                        "about", 0, 10), synth.log())
        self.assertIn("output: pulseaudio", [text for _, text in synth.log()])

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
