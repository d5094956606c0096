"""The host's own stream length on a PulseAudio server of the tests' own:
each length it may choose heard; a step longer after stalls of its own that
repeat, then shorter again once calm; no longer than its ceiling; a stall of
the server itself told and not grown for."""
import unittest

from heard import Sized


class SizedThroughPulse(Sized, unittest.TestCase):
    RECORDER_LATENCY = None


if __name__ == "__main__":
    unittest.main()
