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

        def stalls():  # the whole server, every stream of it, stopped twice
            for _ in range(2):
                os.kill(self.server.proc.pid, signal.SIGSTOP)
                time.sleep(0.15)
                os.kill(self.server.proc.pid, signal.SIGCONT)
                time.sleep(0.5)
        since = now_ms()
        self.straight(client, "server-stall", [program(VIOLIN)], during=stalls)
        said = [text for ms, text in synth.log() if ms > since and text.startswith("Sound:")]
        self.assertEqual(1, sum("itself stalled" in t for t in said), said)
        self.assertEqual([], [t for t in said if self.GREW in t])
        client.close()


if __name__ == "__main__":
    unittest.main()
