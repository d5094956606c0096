"""The host's own cycle on a PipeWire server of the tests' own: each cycle it
may choose heard; longer after a stall of its own, then shorter again once
calm."""
import unittest

from heard import Sized
from soundserver import PipeWireServer


class SizedThroughPipeWire(Sized, unittest.TestCase):
    SERVER, NAME = PipeWireServer, "pipewire-sized"
    CYCLES = [(ms, "cycles: %d frames asked for, %d played" % (frames, frames))
              for ms, frames in ((1, 64), (2, 128), (5, 256), (10, 512), (20, 1024))]
    GREW, SHRANK = "asks for longer cycles", "asks for shorter cycles"
    SETTLE_S = 0.0
    RECORDER_LATENCY = "1024"  # samples: the recorder holds the graph to no shorter cycle


if __name__ == "__main__":
    unittest.main()
