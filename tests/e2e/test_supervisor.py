"""The launcher's care of the synthesizer, with no piano and no sound server."""
import os
import signal
import socket
import time
import unittest

from session import SOUND_WORK_DIR
from launcher.synth import Synth


class SlowLink(Synth):
    """Takes a while over each link file: a new port made known before the
    file names it is then read stale, every time, not only when a busy
    machine happens to pause the launcher in between."""

    def _write_link(self, port):
        time.sleep(0.3)
        super()._write_link(port)


class Supervisor(unittest.TestCase):
    """The launcher's care of the synthesizer, with no piano: restarts on a
    port that the system chooses, whoever holds the last one, with the link
    file naming it, and gives up after the third stop within a minute."""

    def test_three_stops_within_a_minute_and_it_gives_up_saying_why(self):
        said = []
        workdir = os.path.join(SOUND_WORK_DIR, "supervised")
        synth = SlowLink(workdir, wav=os.path.join(workdir, "synth.wav"), say=said.append).start()
        self.addCleanup(synth.stop)
        squatters = []
        for stop in range(3):
            proc, port = synth.proc, synth.port
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            squatter = socket.socket()  # another program takes the port at once
            squatter.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            squatter.bind(("127.0.0.1", port))
            squatter.listen(1)
            squatters.append(squatter)
            end = time.time() + 10
            while time.time() < end and (synth.proc is proc or synth.restarts() < stop + 1 or
                                         stop < 2 and synth.port == port) \
                    and synth.gave_up is None:
                time.sleep(0.05)
            if stop < 2:
                self.assertNotEqual(port, synth.port)
                with open(synth.link_path) as f:
                    self.assertEqual("%d %s\n" % (synth.port, synth.key), f.read())
                self.assertEqual(0o600, os.stat(synth.link_path).st_mode & 0o777)
        for squatter in squatters:
            squatter.close()
        self.assertEqual(2, synth.restarts())  # after the first and second stops
        self.assertEqual(2, sum("starting it again" in line for line in said))
        self.assertIsNotNone(synth.gave_up)
        self.assertIn("third stop within a minute", said[-1])
        self.assertIsNotNone(synth.proc.poll())  # and nothing runs


if __name__ == "__main__":
    unittest.main()
