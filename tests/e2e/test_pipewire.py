"""The piano heard through a PipeWire server of the tests' own, with
WirePlumber and its PulseAudio service: through a stream of PipeWire's own,
and through the server's restart."""
import os
import unittest

from heard import Heard, said_after
from session import SOUND_WORK_DIR, PianoCase
from soundserver import PipeWireServer
from launcher.synth import Synth


class ThroughPipeWire(Heard, PianoCase):
    """PipeWire, through a stream of its own."""

    SERVER, NAME = PipeWireServer, "pipewire"

    def test_the_output_is_pipewire_s_own(self):
        # What the host opened and played through, not only the launcher's choice.
        self.assertEqual("pipewire", self.synth.driver)
        self.wait_said("Sound: PipeWire, about")
        self.assertEqual([], [line for line in self.said
                              if line.startswith("Sound: the sound server")])

    def test_the_host_by_itself_takes_pipewire_before_its_pulseaudio_service(self):
        # --output auto: the host's own table, which the launcher asks too.
        env = dict(os.environ, **self.server.env)
        synth = Synth(os.path.join(SOUND_WORK_DIR, "pipewire-auto-synth"), driver="auto",
                      env=env).start()
        self.addCleanup(synth.stop)
        self.assertIsNotNone(said_after(synth, "Sound: PipeWire, about", 0, 10), synth.log())
        self.assertIn("output: pipewire", [text for _, text in synth.log()])

    def test_after_pipewire_restarts_keys_are_heard_again(self):
        app, controls = self.settled("pipewire-restart")
        self.server.stop()
        self.wait_said("PipeWire has gone")
        self.server.start()
        self.wait_said("PipeWire is back")
        self.heard(app, controls, "pipewire-restart")


if __name__ == "__main__":
    unittest.main()
