"""What the piano sounds like: the device's FluidSynth recording, analysed.

Every run of the suite records what its device plays. Each test plays, then
reads the recording as it stands, lined up with the device's log by the onset
of the test's first note.
"""
import os
import socket
import struct
import subprocess
import threading
import time
import unittest

import wire
from client import Client, program, proof
from session import PianoCase, link_to
from recording import Recording, equal_tempered
from launcher.synth import now_ms
from launcher.wine import windows_path

TICK_MS = 200
TOLERANCE_MS = 90  # wide for a loaded machine, and still short of the next tick
KEY = {55: 1036, 60: 1019, 67: 1032, 69: 1033, 84: 1044}  # note: its key


def note_on(note, velocity=100):
    return 0x90 | note << 8 | velocity << 16


def note_off(note):
    return 0x90 | note << 8


class Sound(PianoCase):
    def settled(self, name):
        """The piano, once the count begun at start-up has run out, with the
        synthesizer quiet."""
        app, window, controls = self.start(name)
        app.wait_midi(lambda c: sum(n == "data" for _, n, _ in c) >= 2, timeout=5)
        time.sleep(0.3)
        return app, window, controls

    def choose_violin(self, app, controls):
        """Types the violin's number, and waits for the note count that the
        typing restarted to run out: the next key sounds its whole length."""
        self.type_into(self.control(controls, 1001), "40")

        def counted_out(_):
            words = [w for _, w in app.short_messages()]
            return 0x28C0 in words and any(w & 0xFF0000FF == 0x90 for w in
                                           words[words.index(0x28C0):])
        app.wait_midi(counted_out, timeout=5)

    def play(self, app, controls, note, velocity=100):
        """Clicks the note's key; returns when the device got its note-on."""
        seen = len(app.short_messages())
        self.host.click_control(self.control(controls, KEY[note]))
        words = app.wait_midi(
            lambda c: note_on(note, velocity) in [w for _, n, w in c if n == "data"][seen:],
            timeout=5)
        self.assertIn(note_on(note, velocity), [w for _, n, w in words if n == "data"])
        return [t for t, w in app.short_messages()[seen:] if w == note_on(note, velocity)][0]

    def recording(self, first_on):
        """The recording so far, lined up on the note-on at first_on."""
        rec = Recording(self.host.synth.wav, self.host.synth.started_ms)
        self.assertTrue(rec.align(first_on), "no sound near the first note-on")
        return rec

    def test_keys_sound_at_their_equal_tempered_pitch(self):
        app, window, controls = self.settled("sound-pitch")
        times = {}
        for note in (55, 60, 69, 84):
            times[note] = self.play(app, controls, note)
            time.sleep(0.8)
        rec = self.recording(times[55])
        for note, on in times.items():
            with self.subTest(note=note):
                heard = rec.pitch(on + 100, on + 600)
                want = equal_tempered(note)
                print("\n  note %d: %.1f Hz, equal temperament %.1f Hz" % (note, heard, want))
                self.assertAlmostEqual(want, heard, delta=want * 0.01)

    def test_strength_127_sounds_louder_than_strength_20(self):
        app, window, controls = self.settled("sound-strength")
        levels = {}
        for strength in (20, 127):
            self.type_into(self.control(controls, 1003), str(strength))
            on = self.play(app, controls, 60, strength)
            time.sleep(1.0)
            levels[strength] = on
        rec = self.recording(levels[20])
        soft = rec.level_db(levels[20], levels[20] + 300)
        loud = rec.level_db(levels[127], levels[127] + 300)
        print("\n  strength 20: %.1f dB, strength 127: %.1f dB" % (soft, loud))
        self.assertGreaterEqual(loud - soft, 6.0)

    def test_a_note_of_0_4_seconds_falls_quiet_within_its_release(self):
        app, window, controls = self.settled("sound-length")
        self.type_into(self.control(controls, 1004), "0.4")
        self.wait_counted_out(app)  # the count restarted by the typing
        on = self.play(app, controls, 60)
        app.wait_midi(lambda c: note_off(60) in [w for _, w in app.short_messages()], timeout=5)
        off = [t for t, w in app.short_messages() if w == note_off(60) and t > on][0]
        self.assertAlmostEqual(2 * TICK_MS, off - on, delta=TOLERANCE_MS)
        time.sleep(1.5)
        rec = self.recording(on)
        peak = max(db for _, db in rec.envelope(on, off))
        quiet = rec.quiet_from(on, floor_db=peak - 50)
        self.assertIsNotNone(quiet, "the note never fell quiet")
        print("\n  note-off %.0f ms after note-on; quiet %.0f ms after the note-off"
              % (off - on, quiet - off))
        self.assertGreater(quiet, off - 20)  # it sounded until the note-off
        self.assertLess(quiet, off + 900)  # and no longer than the piano's release

    def test_the_violin_holds_its_level_where_the_piano_decays(self):
        app, window, controls = self.settled("sound-violin")
        piano = self.play(app, controls, 69)
        time.sleep(2.3)
        self.choose_violin(app, controls)
        violin = self.play(app, controls, 69)
        time.sleep(2.3)
        rec = self.recording(piano)
        drops = {}
        for name, on in (("piano", piano), ("violin", violin)):
            drops[name] = rec.level_db(on + 200, on + 500) - rec.level_db(on + 1400, on + 1800)
            print("\n  %s: %.1f dB quieter at 1.4 to 1.8 s than at 0.2 to 0.5 s"
                  % (name, drops[name]))
        self.assertGreater(drops["piano"], 12.0)
        self.assertLess(drops["violin"], 6.0)

    def test_a_key_pressed_while_another_sounds_cuts_it(self):
        app, window, controls = self.settled("sound-cut")
        first = self.play(app, controls, 60)
        time.sleep(0.6)
        second = self.play(app, controls, 67)
        time.sleep(1.0)
        rec = self.recording(first)
        c4, g4 = equal_tempered(60), equal_tempered(67)
        before = rec.band_db(first + 100, first + 500, c4) - rec.band_db(first + 100, first + 500, g4)
        after = rec.band_db(second + 300, second + 800, g4) - rec.band_db(second + 300, second + 800, c4)
        print("\n  C4 over G4 before the cut: %.1f dB; G4 over C4 after it: %.1f dB"
              % (before, after))
        self.assertGreater(before, 20.0)
        self.assertGreater(after, 20.0)

    def gone_after(self, ms, timeout=5.0):
        """The host's line on the end of the connection that ended after ms."""
        end = time.time() + timeout
        while time.time() < end:
            lines = [text for t, text in self.host.synth.log() if t > ms and " gone: " in text]
            if lines:
                return lines[0]
            time.sleep(0.1)
        self.fail("the synthesizer saw no connection end")

    def test_a_held_violin_falls_quiet_when_the_program_ends(self):
        for how in ("closed", "killed"):
            with self.subTest(how=how):
                app, window, controls = self.settled("sound-" + how)
                self.choose_violin(app, controls)
                on = self.play(app, controls, 69)
                time.sleep(0.8)
                if how == "closed":
                    # Wine draws the caption itself: the close box is the last on the right.
                    self.host.click(window["x"] + window["w"] - 3 - 9, window["y"] + 3 + 9)
                    self.assertEqual(0, app.wait_exit(10))
                else:
                    app.kill()  # no note-off, no reset, no word from the device at all
                ended = now_ms()
                line = self.gone_after(on)
                time.sleep(1.5)
                rec = self.recording(on)
                held = rec.level_db(on + 300, on + 700)
                quiet = rec.quiet_from(on, floor_db=held - 50)
                self.assertIsNotNone(quiet, "the violin went on sounding")
                print("\n  %s: quiet %.0f ms after the process had gone" % (how, quiet - ended))
                # The violin's release, no more: its note-off would have come at on + 2000.
                self.assertLess(quiet, ended + 1000)
                events = app.device()
                if how == "closed":
                    # The program's own silencing: the reset of the cancel command
                    # that follows the close, before the process ended ("exit") ...
                    resets = [t for t, n, _ in events if n == "reset" and t > on]
                    self.assertTrue(resets, "the program did not silence its note")
                    self.assertEqual("exit", events[-1][1])
                    self.assertLess(resets[0], events[-1][0])
                    # ... so that the host found nothing of it to end with its connection.
                    self.assertIn("ended 0 notes", line)
                else:
                    # The host ended it, as the connection of a killed process closed.
                    self.assertIn("ended 1 notes", line)
                    self.assertNotIn("exit", [n for _, n, _ in events])

    def test_a_program_that_plays_as_soon_as_it_opens_the_device_is_heard(self):
        # As a MIDI player does: a program change and a note-on sent the
        # moment the device is open, before its link to the host is up.
        log = os.path.join(self.host.workdir, "at-once.device.log")
        if os.path.exists(log):
            os.remove(log)
        subprocess.run(["wine", self.host.probe_exe, "play", "40", "69", "1500"],
                       env=dict(self.host.env, **self.host.device_env(log)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(log) as f:
            events = [(float(t), what) for t, what in (line.split()[:2] for line in f)]
        names = [what for _, what in events]
        self.assertEqual(["synth", "held"], names[names.index("synth"):][:2], names)
        self.assertNotIn("dropped", names)
        held = [t for t, what in events if what == "held"][0]
        time.sleep(2.5)  # the note's end, and its release, recorded
        rec = Recording(self.host.synth.wav, self.host.synth.started_ms)
        self.assertTrue(rec.align(held), "no sound near the link's coming up")
        heard = rec.pitch(held + 200, held + 900)
        drop = rec.level_db(held + 200, held + 500) - rec.level_db(held + 1000, held + 1400)
        print("\n  %.1f Hz, %.1f dB quieter at 1.0 to 1.4 s than at 0.2 to 0.5 s" % (heard, drop))
        self.assertAlmostEqual(equal_tempered(69), heard, delta=equal_tempered(69) * 0.01)
        self.assertLess(drop, 6.0, "not the violin that was chosen first")

    def test_a_listener_that_cannot_prove_itself_the_host_hears_no_note(self):
        # Whoever takes the host's port (the host gone) greets as the host
        # does and welcomes any proof, but cannot answer the device's own
        # challenge without the secret.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(20)
        heard = []

        def pose():
            conn, _ = listener.accept()
            with conn:
                listen_as_host(conn)

        def listen_as_host(conn):
            conn.settimeout(5)
            conn.sendall(wire.MAGIC + os.urandom(wire.NONCE_BYTES))
            answer, wanted = b"", wire.PROOF_BYTES + wire.NONCE_BYTES
            while len(answer) < wanted:
                answer += conn.recv(wanted - len(answer))
            conn.sendall(wire.WELCOME + os.urandom(wire.PROOF_BYTES))
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    heard.append(data)
            except OSError:
                pass
        poser = threading.Thread(target=pose, daemon=True)
        poser.start()
        log = os.path.join(self.host.workdir, "impostor.device.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(self.host.env, **self.host.device_env(log))
        env.update(link_to(self.host, "impostor", listener.getsockname()[1]))
        self.play_until_judged(env, log)
        poser.join(10)
        listener.close()
        with open(log) as f:
            names = [line.split()[1] for line in f]
        self.assertIn("impostor", names)
        self.assertNotIn("synth", names)
        self.assertEqual([], heard, "the device sent its notes to the impostor")

    def device_log(self, name):
        log = os.path.join(self.host.workdir, name + ".device.log")
        if os.path.exists(log):
            os.remove(log)
        return log

    def play_until_judged(self, env, log):
        """Plays a short note through the device, the program kept open until
        the device has judged its host (linked, or silent), however slowly a
        busy machine runs it: what it says of the host is then in its log."""
        until = log + ".judged"
        if os.path.exists(until):
            os.remove(until)
        probe = subprocess.Popen(["wine", self.host.probe_exe, "play", "0", "60", "300",
                                  windows_path(until)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def judged():
            if not os.path.exists(log):
                return False
            with open(log) as f:
                return any(line.split()[1:2] in (["silent"], ["synth"]) for line in f)
        try:
            end = time.time() + 30
            while time.time() < end and probe.poll() is None and not judged():
                time.sleep(0.05)
        finally:
            open(until, "w").close()
            probe.wait(60)

    def device_events(self, log):
        with open(log) as f:
            return [(float(t), what) for t, what in (line.split()[:2] for line in f)]

    def test_nothing_between_the_device_and_the_host_passes_their_proofs_on(self):
        # A program of the user's that cannot read the link file listens on
        # a port of its own (the one that the link file names here) and
        # passes on what each end says: the real host's proofs, made for the
        # host's own port; or what a host with the secret proves for a port
        # other than the one that the device connected to.
        key = bytes.fromhex(self.host.synth.key)

        def relay(conn, seen):
            with socket.create_connection(("127.0.0.1", self.host.synth.port)) as host:
                def on(a, b, what):
                    try:
                        while True:
                            data = a.recv(4096)
                            if not data:
                                break
                            seen[what] += len(data)
                            b.sendall(data)
                    except OSError:
                        pass
                    for sock in (a, b):
                        try:
                            sock.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
                back = threading.Thread(target=on, args=(host, conn, "from the host"))
                back.start()
                on(conn, host, "from the device")
                back.join(5)

        def proves_another_port(conn, seen):
            challenge = os.urandom(wire.NONCE_BYTES)
            conn.sendall(wire.MAGIC + challenge)
            answer, wanted = b"", wire.PROOF_BYTES + wire.NONCE_BYTES
            while len(answer) < wanted:
                part = conn.recv(wanted - len(answer))
                if not part:
                    return
                answer += part
            seen["from the device"] += len(answer)
            other = self.host.synth.port
            conn.sendall(wire.WELCOME + proof(key, wire.HOST_LABEL, other,
                                              answer[wire.PROOF_BYTES:], challenge))
            seen["from the host"] += len(wire.WELCOME) + wire.PROOF_BYTES
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                seen["from the device"] += len(data)

        for name, between in (("relay", relay), ("another port", proves_another_port)):
            with self.subTest(name):
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(4)
                listener.settimeout(30)
                seen = {"from the device": 0, "from the host": 0}

                def serve():
                    try:
                        conn, _ = listener.accept()
                    except OSError:
                        return
                    with conn:
                        conn.settimeout(10)
                        try:
                            between(conn, seen)
                        except OSError:
                            pass
                server = threading.Thread(target=serve, daemon=True)
                server.start()
                log = self.device_log("between-" + name.replace(" ", "-"))
                env = dict(self.host.env, **self.host.device_env(log))
                env.update(link_to(self.host, "between", listener.getsockname()[1]))
                self.play_until_judged(env, log)
                listener.close()
                server.join(10)
                names = [what for _, what in self.device_events(log)]
                print("\n  %s: the device said %s; %s" % (name, names, seen))
                self.assertNotIn("synth", names)
                # Its proof and challenge at most: not a word of its notes.
                self.assertLessEqual(seen["from the device"], 64)
                if between is relay:
                    self.assertEqual(40, seen["from the host"], "the host welcomed the relay")
                else:
                    self.assertIn("impostor", names)

    def test_a_greeting_dripped_out_keeps_the_device_from_the_host_a_second_at_most(self):
        # Whoever took the old port greets a byte at a time; the launcher has
        # meanwhile written the new host's port in the link file.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(30)
        accepted = threading.Event()

        def drip():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            accepted.set()
            with conn:
                try:
                    for byte in wire.MAGIC + os.urandom(wire.NONCE_BYTES):
                        conn.sendall(bytes([byte]))
                        time.sleep(0.3)
                    conn.recv(64)
                except OSError:
                    pass
        dripper = threading.Thread(target=drip, daemon=True)
        dripper.start()
        log = self.device_log("drip")
        env = dict(self.host.env, **self.host.device_env(log))
        env.update(link_to(self.host, "drip", listener.getsockname()[1]))
        probe = subprocess.Popen(["wine", self.host.probe_exe, "play", "0", "60", "4000"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(accepted.wait(30), "the device never connected")
            link_to(self.host, "drip", self.host.synth.port)
            switched = now_ms()
            probe.wait(60)
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()
            listener.close()
        linked = [t for t, what in self.device_events(log) if what == "synth"]
        print("\n  linked to the host %s ms after the link file named it"
              % ("%.0f" % (linked[0] - switched) if linked else "never"))
        self.assertTrue(linked, "the device never linked to the host")
        self.assertLess(linked[0] - switched, 2500.0)

    def test_no_note_outlives_its_connection(self):
        # Three ways a client's notes could stay on after it has gone (a
        # drawbar organ's, which never decay and end at once): a key held by
        # the sostenuto pedal; a note-off buried under 5,000
        # controller messages in one write; 41 organ keys, each with 20
        # modulation messages before its note-off, in one write.
        organ = [program(16)]
        for key in range(40, 81):
            organ.append(0x7F0090 | key << 8)
        for key in range(40, 81):
            organ += [0xB0 | 1 << 8 | v << 16 for v in range(20)] + [0x80 | key << 8]
        recipes = {
            "sostenuto": [program(16), 0x643C90, 0x7F42B0, 0x3C90],
            "buried note-off": [program(16), 0x643C90, 0x3C90] + [0x0001B0 | (i % 128) << 16
                                                                   for i in range(5000)],
            "organ": organ,
        }
        synth = self.host.synth
        for name, words in recipes.items():
            with self.subTest(recipe=name):
                lines = len(synth.log())
                client = Client(synth)
                on = client.send(*words[:2])
                time.sleep(0.5)
                client.send(*words[2:])
                time.sleep(0.5)
                client.close()
                gone = now_ms()
                time.sleep(2.0)
                rec = Recording(synth.wav, synth.started_ms)
                self.assertTrue(rec.align(on), "no sound near the first note-on")
                quiet = rec.quiet_from(gone, floor_db=-60.0)
                print("\n  %s: quiet %s ms after the connection ended; the log grew by %d lines"
                      % (name, "%.0f" % (quiet - gone) if quiet else "never",
                         len(synth.log()) - lines))
                self.assertIsNotNone(quiet, "still sounding 5 s after its connection ended")
                self.assertLess(quiet - gone, 1000.0)
                self.assertLess(len(synth.log()) - lines, 25, "a flood of the host's log")

    def test_a_silence_in_the_recording_takes_no_room_on_the_disk(self):
        synth = self.host.synth
        client = Client(synth)
        played = client.send(0x403C90)
        time.sleep(0.2)
        client.send(0x3C90)
        client.close()
        end = time.time() + 15
        while time.time() < end and not any(
                ms > played and text.startswith("recording: resting") for ms, text in synth.log()):
            time.sleep(0.1)
        before = os.stat(synth.wav)
        time.sleep(5.0)
        after = os.stat(synth.wav)
        grown, stored = after.st_size - before.st_size, (after.st_blocks - before.st_blocks) * 512
        print("\n  5 s of rest: the file %d bytes longer, %d bytes more on the disk" % (grown, stored))
        self.assertGreater(grown, 4 * 44100 * 4, "the recording did not keep to the clock")
        self.assertLess(stored, grown // 10)
        self.assertEqual(0o600, after.st_mode & 0o777)

    def test_strangers_connections_play_nothing_and_the_piano_plays_on(self):
        app, window, controls = self.settled("sound-strangers")
        first = self.play(app, controls, 60)
        time.sleep(2.3)  # its note over
        synth = self.host.synth
        began = now_ms()
        silent = socket.create_connection(("127.0.0.1", synth.port))  # and never sends
        for what in (b"", b"\x00" * 32, b"noteon 0 72 127\nnoteon 0 72 127\nnoteon 0 72 127\n",
                     struct.pack("<8I", *[0x7F4890] * 8)):
            with socket.create_connection(("127.0.0.1", synth.port), timeout=5) as s:
                s.sendall(what)
                time.sleep(0.3)
        time.sleep(0.5)
        strangers_end = now_ms()
        piano = self.play(app, controls, 67)  # while a stranger still holds a connection
        time.sleep(1.0)
        silent.close()
        rec = self.recording(first)
        print("\n  while strangers connected: %.1f dB; the piano's next key: %.1f dB"
              % (rec.level_db(began, strangers_end), rec.level_db(piano, piano + 500)))
        self.assertLess(rec.level_db(began, strangers_end), -80.0)
        self.assertGreater(rec.level_db(piano, piano + 500), -40.0)
        refused = [text for t, text in synth.log() if t > began and "refused" in text]
        self.assertEqual(5, len(refused), refused)  # one line each
        self.assertIn("no proof in time", " ".join(refused))  # the one that never sent


if __name__ == "__main__":
    unittest.main()
