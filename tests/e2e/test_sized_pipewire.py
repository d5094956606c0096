"""The host's own cycle on a PipeWire server of the tests' own: each cycle it
may choose heard; a step longer after stalls of its own that repeat, then
shorter again once calm; no longer than its ceiling; a stall of the graph
itself told and not grown for."""
import unittest

from heard import Sized
from soundserver import PipeWireServer


class SizedThroughPipeWire(Sized, unittest.TestCase):
    SERVER, NAME = PipeWireServer, "pipewire-sized"
    CYCLES = [(ms, "cycles: %d frames asked for, %d played" % (frames, frames))
              for ms, frames in ((1, 64), (2, 128), (5, 256), (10, 512), (20, 1024))]
    GREW, SHRANK = "asks for longer cycles", "asks for shorter cycles"
    STEP, CEILING_MS = "(128 frames)", 5  # 5 ms: 256 frames
    SETTLE_S = 0.0
    RECORDER_LATENCY = "1024"  # samples: the recorder holds the graph to no shorter cycle


if __name__ == "__main__":
    unittest.main()
