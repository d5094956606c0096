"""A held violin while every core that the tests may use is busy, through
each server: no gap of the piano's own that the host did not grow for."""
import unittest

from heard import Busy
from session import PianoCase
from soundserver import PipeWireServer


class BusyThroughPulse(Busy, PianoCase):
    NAME = "pulse-busy"


class BusyThroughPipeWire(Busy, PianoCase):
    SERVER, NAME = PipeWireServer, "pipewire-busy"


if __name__ == "__main__":
    unittest.main()
