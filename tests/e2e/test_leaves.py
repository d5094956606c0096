"""What one client of the synthesizer host leaves behind must not reach the
next: the host alone, recording to a WAV file, played by clients of the
tests' own."""
import os
import random
import threading
import time
import unittest

from client import Client, program
from hostcase import ORGAN, cc, off, on, recording, wait_recorded
from launcher.synth import Synth, now_ms
from recording import equal_tempered
from session import SOUND_WORK_DIR


# The keys that a new client plays on channels 1, 2 and 16 (0, 1 and 15 on
# the wire), each its own pitch.
KEYS = ((0, 60), (1, 67), (15, 76))


class WhatAClientLeaves(unittest.TestCase):
    """A client that changes how channels take their notes, then goes: 2 s
    after it has gone the recording rests, and a new client's keys on
    channels 1, 2 and 16 sound and end. The cases share LANES hosts, each
    taking its cases one after another, as one host would."""

    NAME, LANES = "host-leaves", 4

    @classmethod
    def setUpClass(cls):
        cls.lanes = []
        for i in range(cls.LANES):
            workdir = os.path.join(SOUND_WORK_DIR, "%s-%d" % (cls.NAME, i))
            cls.lanes.append(Synth(workdir, wav=os.path.join(workdir, "host.wav")).start())

    @classmethod
    def tearDownClass(cls):
        for synth in cls.lanes:
            synth.stop()

    def play_keys_after(self, synth, what):
        """What is wrong with a new client's keys, if anything."""
        client = Client(synth)
        client.send(*[program(ORGAN) | channel for channel, _ in KEYS])
        began = client.send(*[on(channel, key) for channel, key in KEYS])
        time.sleep(0.6)
        ended = client.send(*[off(channel, key) for channel, key in KEYS])
        time.sleep(0.1)
        client.close()
        wait_recorded(synth, ended + 1200)
        rec = recording(synth)
        wrong = []
        for channel, key in KEYS:
            # Each key stands out of the quiet of the others' pitches.
            level = rec.band_db(began + 150, began + 550, equal_tempered(key))
            floor = rec.band_db(began + 150, began + 550, equal_tempered(key + 1))
            if level - floor <= 20.0:
                wrong.append("no key on channel %d (%.1f over %.1f)" % (channel + 1, level, floor))
        quiet = rec.quiet_from(ended, floor_db=-60.0, within_ms=1200)
        if quiet is None or quiet - ended >= 800.0:
            wrong.append("the keys did not end within 800 ms")
        return wrong

    def leave(self, synth, what, words, beside=False):
        """A client that holds organ keys on channels 2 and 4, sends words and
        goes; beside another client that plays on the same channels (and so
        keeps what sounds there from being silenced at once) where asked.
        The level 2 s after it has gone."""
        bystander = None
        if beside:
            bystander = Client(synth)
            bystander.send(*[cc(channel, 1, 0) for channel in range(16)])
        client = Client(synth)
        client.send(program(ORGAN) | 1, program(ORGAN) | 3, on(1, 62), on(3, 65))
        time.sleep(0.2)
        for i in range(0, len(words), 1024):
            client.send(*words[i:i + 1024])
        # Played, to the last: the host posts them at the pace that it plays.
        time.sleep(0.2 + len(words) / 3000.0)
        client.close()
        gone = now_ms()
        wait_recorded(synth, gone + 2200)
        level = recording(synth).level_db(gone + 2000, gone + 2200)
        if bystander:
            bystander.close()
        return level

    def run_cases(self, cases):
        """Each case (what, words, beside) on a lane, the lanes at once; then
        each case's findings checked."""
        found = {}

        def lane(synth, mine):
            for what, words, beside in mine:
                try:
                    level = self.leave(synth, what, words, beside)
                    found[what] = (level, self.play_keys_after(synth, what))
                except Exception as e:  # told below, as the case's failure
                    found[what] = (None, ["%s: %s" % (type(e).__name__, e)])
        threads = [threading.Thread(target=lane, args=(synth, cases[i::len(self.lanes)]))
                   for i, synth in enumerate(self.lanes)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print()
        for what, _, _ in cases:
            with self.subTest(what):
                level, wrong = found[what]
                if level is not None:
                    print("  %s: %.1f dB 2 s after the client left" % (what, level))
                self.assertEqual([], wrong, what)
                self.assertLess(level, -60.0, "%s: still sounding 2 s after its client left"
                                % what)

    def test_mode_messages_leave_no_channel_that_cannot_be_ended(self):
        self.run_cases([("CC %d = %d on channel %d" % (control, value, channel + 1),
                         [cc(channel, control, value)], False)
                        for control in (124, 125, 126, 127) for value in (0, 1, 15)
                        for channel in (0, 3)])

    def test_refusals_keep_to_the_log_s_limit(self):
        # A host of its own, whose limit no earlier case has used up.
        workdir = os.path.join(SOUND_WORK_DIR, self.NAME + "-limit")
        synth = Synth(workdir, wav=os.path.join(workdir, "host.wav")).start()
        self.addCleanup(synth.stop)
        client = Client(synth)
        client.send(*[cc(i % 16, 124 + i % 4, i % 2) for i in range(30)])
        client.close()
        # Its end is read after its last word, and said after every refusal.
        end = time.time() + 5
        while time.time() < end and not any(" gone: " in t for _, t in synth.log()):
            time.sleep(0.05)
        refused = [t for _, t in synth.log() if "a channel mode message" in t]
        self.assertEqual(20, len(refused), "thirty refusals in a burst: %r" % synth.log())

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
        self.run_cases(cases)


if __name__ == "__main__":
    unittest.main()
