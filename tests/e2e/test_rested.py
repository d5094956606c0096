"""A key after the host's output has rested, through each server: heard, as
soon as any other."""
import unittest

from heard import Rested
from session import PianoCase
from soundserver import PipeWireServer


class RestedThroughPulse(Rested, PianoCase):
    NAME = "pulse-rested"


class RestedThroughPipeWire(Rested, PianoCase):
    SERVER, NAME = PipeWireServer, "pipewire-rested"


if __name__ == "__main__":
    unittest.main()
