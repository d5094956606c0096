"""What the tests of the synthesizer host alone share: a host recording to a
WAV file, played by clients of the tests' own (client.py), with no piano."""
import os
import time
import unittest

from client import note_off, note_on
from launcher.synth import Synth
from recording import Recording
from session import SOUND_WORK_DIR

ORGAN = 16  # a drawbar organ: it never decays, and ends at once on its note-off


def cc(channel, control, value):
    return 0xB0 | channel | control << 8 | value << 16


def on(channel, key):
    return note_on(key) | channel


def off(channel, key):
    return note_off(key) | channel


def recording(synth):
    """What a host recording to a WAV file has recorded so far."""
    return Recording(synth.wav, synth.started_ms)


def wait_recorded(synth, ms, timeout=5.0):
    """Until the recording holds what was played up to ms."""
    end = time.time() + timeout
    while time.time() < end:
        rec = recording(synth)
        if rec.started_ms + rec.duration_ms() >= ms:
            return
        time.sleep(0.05)


class HostCase(unittest.TestCase):
    NAME = "host"

    @classmethod
    def setUpClass(cls):
        workdir = os.path.join(SOUND_WORK_DIR, cls.NAME)
        cls.synth = Synth(workdir, wav=os.path.join(workdir, "host.wav")).start()

    @classmethod
    def tearDownClass(cls):
        cls.synth.stop()

    def recording(self):
        return recording(self.synth)

    def wait_for_line(self, text, since_ms, timeout=5.0):
        """The time of the first line holding text after since_ms, or None."""
        end = time.time() + timeout
        while time.time() < end:
            for ms, line in self.synth.log():
                if ms > since_ms and text in line:
                    return ms
            time.sleep(0.02)
        return None

    def wait_recorded(self, ms, timeout=5.0):
        wait_recorded(self.synth, ms, timeout)
