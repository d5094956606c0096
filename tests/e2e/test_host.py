"""The synthesizer host alone, as other programs of the user's may use it:
recording to a WAV file, played by clients of the tests' own (client.py), with
no piano. What one client leaves behind must not reach the next, one client
must not keep another waiting, and the log keeps to its limit."""
import os
import random
import socket
import threading
import time
import unittest

from client import Client, note_off, note_on, program
from launcher.synth import Synth, now_ms
from recording import Recording, equal_tempered
from session import SOUND_WORK_DIR

ORGAN = 16  # a drawbar organ: it never decays, and ends at once on its note-off


def cc(channel, control, value):
    return 0xB0 | channel | control << 8 | value << 16


def on(channel, key):
    return note_on(key) | channel


def off(channel, key):
    return note_off(key) | channel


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
        return Recording(self.synth.wav, self.synth.started_ms)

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
        """Until the recording holds what was played up to ms."""
        end = time.time() + timeout
        while time.time() < end and self.recording().started_ms + \
                self.recording().duration_ms() < ms:
            time.sleep(0.05)


# The keys that a new client plays on channels 1, 2 and 16 (0, 1 and 15 on
# the wire), each its own pitch.
KEYS = ((0, 60), (1, 67), (15, 76))


class WhatAClientLeaves(HostCase):
    """A client that changes how channels take their notes, then goes: 2 s
    after it has gone the recording rests, and a new client's keys on
    channels 1, 2 and 16 sound and end."""

    NAME = "host-leaves"

    def play_keys_after(self, what):
        client = Client(self.synth)
        client.send(*[program(ORGAN) | channel for channel, _ in KEYS])
        began = client.send(*[on(channel, key) for channel, key in KEYS])
        time.sleep(0.6)
        ended = client.send(*[off(channel, key) for channel, key in KEYS])
        time.sleep(0.1)
        client.close()
        self.wait_recorded(ended + 1200)
        rec = self.recording()
        for channel, key in KEYS:
            # Each key stands out of the quiet of the others' pitches.
            level = rec.band_db(began + 150, began + 550, equal_tempered(key))
            floor = rec.band_db(began + 150, began + 550, equal_tempered(key + 1))
            self.assertGreater(level - floor, 20.0, "%s: no key on channel %d (%.1f over %.1f)"
                               % (what, channel + 1, level, floor))
        quiet = rec.quiet_from(ended, floor_db=-60.0, within_ms=1200)
        self.assertIsNotNone(quiet, "%s: the keys did not end" % what)
        self.assertLess(quiet - ended, 800.0, what)

    def leave(self, what, words, beside=False):
        """A client that holds organ keys on channels 2 and 4, sends words and
        goes; beside another client that plays on the same channels (and so
        keeps what sounds there from being silenced at once) where asked."""
        bystander = None
        if beside:
            bystander = Client(self.synth)
            bystander.send(*[cc(channel, 1, 0) for channel in range(16)])
            self.addCleanup(bystander.close)
        client = Client(self.synth)
        client.send(program(ORGAN) | 1, program(ORGAN) | 3, on(1, 62), on(3, 65))
        time.sleep(0.2)
        for i in range(0, len(words), 1024):
            client.send(*words[i:i + 1024])
        # Played, to the last: the host posts them at the pace that it plays.
        time.sleep(0.2 + len(words) / 3000.0)
        client.close()
        gone = now_ms()
        self.wait_recorded(gone + 2200)
        level = self.recording().level_db(gone + 2000, gone + 2200)
        print("  %s: %.1f dB 2 s after the client left" % (what, level))
        if bystander:
            bystander.close()
        self.assertLess(level, -60.0, "%s: still sounding 2 s after its client left" % what)

    def test_mode_messages_leave_no_channel_that_cannot_be_ended(self):
        print()
        for control in (124, 125, 126, 127):
            for value in (0, 1, 15):
                for channel in (0, 3):
                    what = "CC %d = %d on channel %d" % (control, value, channel + 1)
                    with self.subTest(what):
                        self.leave(what, [cc(channel, control, value)])
                        self.play_keys_after(what)
        refused = [ms for ms, t in self.synth.log() if "a channel mode message" in t]
        self.assertGreater(len(refused), 0, "no refusal said")
        most = max(sum(t <= ms < t + 60000 for ms in refused) for t in refused)
        self.assertLessEqual(most, 20, "refusals beyond the log's limit of 20 a minute")

    def test_what_a_client_sets_in_a_channel_goes_with_it(self):
        channels = (1, 3, 0, 15)
        release, tune, quiet = [], [], []
        for channel in channels:
            # The SoundFont NRPN of the volume envelope's release (generator
            # 38), at its longest.
            release += [cc(channel, 99, 120), cc(channel, 98, 38), cc(channel, 38, 127),
                        cc(channel, 6, 127)]
            # The RPN of coarse tuning, a fifth up, and the RPN left selected.
            tune += [cc(channel, 101, 0), cc(channel, 100, 2), cc(channel, 6, 64 + 7)]
            quiet += [cc(channel, 7, 0), cc(channel, 11, 0)]
        words = random.Random(1).choices(range(1 << 24), k=20000)
        # Each alone, and beside a client that stays on the same channels
        # (the random words' instruments include some of a release longer
        # than 2 s: alone only).
        cases = [("release set by NRPN", release, False),
                 ("release set by NRPN, beside another client", release, True),
                 ("coarse tuning by RPN", tune, False),
                 ("coarse tuning by RPN, beside another client", tune, True),
                 ("volume and expression at 0", quiet, False),
                 ("volume and expression at 0, beside another client", quiet, True),
                 ("20,000 random words", words, False)]
        print()
        for what, sent, beside in cases:
            with self.subTest(what):
                self.leave(what, sent, beside)
                self.play_keys_after(what)


class Fairness(HostCase):
    """Another client floods the host with harmless words, as fast as it can:
    the device's keys are heard within 0.5 s of being sent, whichever of the
    two connected first, and its end is seen as promptly."""

    NAME = "host-fair"

    def flood(self, flooder, stop):
        # Modulation on channel 16, where nothing sounds.
        chunk = b"".join((cc(15, 1, i % 128)).to_bytes(4, "little") for i in range(1024))
        try:
            while not stop.is_set():
                flooder.sock.sendall(chunk)
        except OSError:
            pass

    def test_a_flood_keeps_no_key_of_the_device_waiting(self):
        print()
        for device_first in (True, False):
            with self.subTest(device_first=device_first):
                if device_first:
                    device, flooder = Client(self.synth), Client(self.synth)
                else:
                    flooder, device = Client(self.synth), Client(self.synth)
                flooder.sock.settimeout(None)
                stop = threading.Event()
                thread = threading.Thread(target=self.flood, args=(flooder, stop), daemon=True)
                thread.start()
                time.sleep(1.0)  # the flood fills what the kernel holds for it
                sent = []
                for i in range(5):
                    sent.append(device.send(on(0, 60)))
                    time.sleep(0.3)
                    device.send(off(0, 60))
                    time.sleep(0.5)
                device.close()
                closed = now_ms()
                gone = self.wait_for_line(" gone: ", closed, timeout=10.0)
                stop.set()
                flooder.close()
                thread.join(5)
                self.wait_recorded(sent[-1] + 1000)
                rec = self.recording()
                delays = []
                for ms in sent:
                    onset = rec.onset_after(ms - 20, threshold_db=-50.0, within_ms=3000)
                    delays.append(onset - ms if onset is not None else None)
                print("  the device %s: its keys heard after %s ms; its end seen after %s ms"
                      % ("first" if device_first else "second",
                         ", ".join("%.0f" % d if d is not None else "never" for d in delays),
                         "%.0f" % (gone - closed) if gone else "never"))
                for ms, d in zip(sent, delays):
                    # The key before had ended: the onset is this key's.
                    self.assertLess(rec.level_db(ms - 60, ms - 20), -50.0,
                                    "still sounding when a key was sent")
                    self.assertIsNotNone(d, "a key never heard")
                    self.assertLess(d, 500.0)
                self.assertIsNotNone(gone, "the device's end never seen")
                self.assertLess(gone - closed, 500.0)
                time.sleep(1.0)  # the host rests between the two orders


class Reconnecting(HostCase):
    """A client that connects, proves itself and goes, again and again."""

    NAME = "host-reconnect"

    def test_a_client_reconnecting_in_a_loop_keeps_the_log_short(self):
        before = len(self.synth.log())
        end, n = time.time() + 3.0, 0
        while time.time() < end:
            Client(self.synth).close()
            n += 1
        client = Client(self.synth)  # the host still answers at once
        client.close()
        time.sleep(0.3)
        grown = len(self.synth.log()) - before
        print("\n  %d connections in 3 s: the log grew by %d lines" % (n, grown))
        self.assertGreater(n, 100, "too few connections to tell")
        self.assertLessEqual(grown, 45)


class AsRoot(HostCase):
    """Where the host runs as root, the connections of another user (nobody)
    that are closed before the host accepts them are refused, not greeted."""

    NAME = "host-root"

    def test_connections_closed_before_their_accept_are_not_greeted(self):
        if os.getuid() != 0:
            self.skipTest("only root can connect as another user here")
        pid = os.fork()
        if pid == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                for _ in range(3000):
                    s = socket.socket()
                    s.connect(("127.0.0.1", self.synth.port))
                    s.close()
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        since = now_ms()
        Client(self.synth).close()
        said = self.wait_for_line(" connected", since)
        self.assertIsNotNone(said)
        line = [t for ms, t in self.synth.log() if ms == said][0]
        greeted = [t for _, t in self.synth.log() if "left without a proof" in t]
        print("\n  the first proven client: %r; greeted of nobody's: %d" % (line, len(greeted)))
        self.assertEqual("client 1 connected", line, "another user's connections were greeted")
        self.assertEqual([], greeted)
        self.assertTrue(any("running as root" in t for _, t in self.synth.log()))


if __name__ == "__main__":
    unittest.main()
