"""The piano heard through a PipeWire server of the tests' own, with
WirePlumber and its PulseAudio service: through a stream of PipeWire's own,
and through the server's restart."""
import unittest

from heard import Heard
from session import PianoCase
from soundserver import PipeWireServer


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


if __name__ == "__main__":
    unittest.main()
