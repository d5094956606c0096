"""The synthesizer host alone, as other programs of the user's may use it:
recording to a WAV file, played by clients of the tests' own (client.py), with
no piano. One client must not keep another waiting, and the log keeps to its
limit."""
import os
import socket
import threading
import time
import unittest

from client import Client
from hostcase import HostCase, cc, off, on
from launcher.synth import now_ms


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


class Ending(HostCase):
    """Clients that leave with many notes ringing, of every instrument: each
    end silences what its client left, and the host rests as after any
    other, with nothing of it sounding on."""

    NAME = "host-ending"

    def test_clients_that_leave_many_notes_ringing_let_the_host_rest(self):
        since = now_ms()
        for _ in range(3):
            client = Client(self.synth)
            words = []
            for i in range(2000):
                words += [on(0, 60 + i % 12), off(0, 60 + i % 12), 0xC0 | (i % 128) << 8,
                          cc(0, 7, i % 128)]
            client.send(*words, on(0, 70))
            client.close()
        rested = self.wait_for_line("recording: resting until a message comes", since, 20.0)
        said = [t for ms, t in self.synth.log() if ms > since]
        self.assertEqual([], [t for t in said if "Ringbuffer" in t][:3], "voice events were lost")
        self.assertIsNotNone(rested, "the host never rested: something sounds on (%r)" % said[-5:])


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
