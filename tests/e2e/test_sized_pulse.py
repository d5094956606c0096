"""The host's own stream length on a PulseAudio server of the tests' own:
each length it may choose heard; longer after a stall of its own, then
shorter again once calm; a stall of the server itself told and not grown for."""
import os
import signal
import time
import unittest

from client import Client, program
from heard import Sized, VIOLIN
from launcher.synth import now_ms


class SizedThroughPulse(Sized, unittest.TestCase):
    RECORDER_LATENCY = None

    def test_a_stall_of_the_server_itself_is_told_once_and_the_stream_kept(self):
        synth = self.own_synth("server-stall", 33)  # a length that holds here otherwise
        client = Client(synth)

        stopped = []  # (from, to) of each stop, on the host's clock

        def stalls():  # the whole server, every stream of it, stopped twice
            for _ in range(2):
                os.kill(self.server.proc.pid, signal.SIGSTOP)
                begun = now_ms()
                time.sleep(0.15)
                os.kill(self.server.proc.pid, signal.SIGCONT)
                stopped.append((begun, now_ms()))
                time.sleep(0.5)
        since = now_ms()
        self.straight(client, "server-stall", [program(VIOLIN)], during=stalls)
        said = [(ms, text) for ms, text in synth.log() if ms > since and text.startswith("Sound:")]
        self.assertEqual(1, sum("itself stalled" in t for _, t in said), said)
        # Not grown for the stops: what the server finds empty as it wakes
        # from one is told within a few cycles of it. A server that falls
        # behind later, catching up, is another matter, which a longer
        # stream does cover.
        self.assertEqual([], [(ms, t) for ms, t in said if self.GREW in t and
                              any(begun <= ms <= woke + 300 for begun, woke in stopped)],
                         (stopped, said))
        client.close()


if __name__ == "__main__":
    unittest.main()
