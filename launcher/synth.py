"""The synthesizer host behind the piano's MIDI device, started and kept running.

The host (tonebird-synth, synth/) plays what the device
(device/) sends it: to the desktop's sound server, to the ALSA card, or
into a WAV file in real time, a second of the recording a second of the clock.
It listens on loopback only and plays only for a connection that proves it
holds the secret made here, which the device reads from the link file. Should
the host die, the link file goes at once, and the host is started again on a
port of the system's choice; after three deaths within a minute the supervisor
gives up and says why. Its folder and files are the user's alone
(launcher/folders.py).
"""
import ctypes
import os
import queue
import re
import secrets
import signal
import stat
import struct
import subprocess
import threading
import time

from launcher.folders import FolderError, append_file, new_file, own_folder, read_file
from launcher.wine import windows_path

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
BUILT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "linux",
                     "tonebird-synth")  # as make build leaves it
DEATHS_TO_GIVE_UP = 3
DEATH_WINDOW_S = 60.0
LOG_LINE = re.compile(r"^(\d+\.\d+) (.*)$")
LISTENING = re.compile(r"^listening on 127\.0\.0\.1:(\d+)$")


def now_ms():
    # The clock of Wine's timestamps, of the device's log and of the host's.
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def _die_with_parent():
    # PR_SET_PDEATHSIG: a launcher that is killed takes its synthesizer with it.
    # The signal follows the thread that started the host, so every host is
    # started on the spawner's thread, which lives as long as the launcher.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)


_spawns = queue.Queue()
_spawner = None
_spawner_lock = threading.Lock()


def _serve_spawns():
    while True:
        work, done = _spawns.get()
        try:
            done.append((True, work()))
        except BaseException as e:  # handed back to the thread that asked
            done.append((False, e))
        done.event.set()


class _Done(list):
    def __init__(self):
        super().__init__()
        self.event = threading.Event()


def spawn(work):
    """work() run on the spawner's thread, its result or its exception here."""
    global _spawner
    with _spawner_lock:
        if _spawner is None:
            _spawner = threading.Thread(target=_serve_spawns, name="tonebird-spawner", daemon=True)
            _spawner.start()
    done = _Done()
    _spawns.put((work, done))
    done.event.wait()
    ok, result = done[0]
    if not ok:
        raise result
    return result


# PipeWire's JACK library, which Debian's pipewire-jack installs beside, not in
# place of, JACK's own: the host loads it where a JACK output on PipeWire is
# asked for.
PIPEWIRE_JACK = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack"
PIPEWIRE_QUANTUM = "128/48000"


def outputs(env=None, program=None):
    """The host's outputs, as its one table lists them (tonebird-synth
    --list-outputs), in its order of preference: (name, state, whose) for
    each, state "here" or "absent" as the host finds its server with env, or
    "named" for one played only where named; whose, as "Sound: to ...
    output." names it."""
    program = program or os.environ.get("TONEBIRD_SYNTH") or BUILT
    listed = subprocess.run([program, "--list-outputs"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, check=True, timeout=30,
                            text=True).stdout
    return [tuple(line.split(" ", 2)) for line in listed.splitlines()]


def live_output(env=None, program=None):
    """The host's output for the machine's live sound, or None: the first of
    the host's table whose server is here."""
    return next((name for name, state, _ in outputs(env, program) if state == "here"), None)


def link_line(port, key):
    """The link file's one line, as the device reads it (WireReadLink in
    wire/wire.h): the host's port in decimal, a space, the secret's hex digits."""
    return "%d %s\n" % (port, key)


def finish_wav(path):
    """Writes the RIFF and data sizes that a killed recording left open."""
    if not stat.S_ISREG(os.lstat(path).st_mode):
        return  # not the host's: it records into no link or fifo
    size = os.path.getsize(path)
    with os.fdopen(os.open(path, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC), "r+b") as f:
        head = f.read(64)
        data = head.find(b"data")
        if not head.startswith(b"RIFF") or data < 0:
            return
        f.seek(4)
        f.write(struct.pack("<I", size - 8))
        f.seek(data + 4)
        f.write(struct.pack("<I", size - data - 8))


class Synth:
    """One host, to the live output named by driver (pipewire, jack, pulseaudio
    or alsa), or recording to wav; kept running by a supervisor thread. say: where the
    lines for the user go (the host's "Sound:" lines and the supervisor's)."""

    def __init__(self, workdir, driver=None, wav=None, program=None, env=None, say=None,
                 buffer_ms=None, waits=None):
        self.workdir = workdir
        self.driver = driver or "file"
        self.wav = wav
        self.buffer_ms = buffer_ms  # the output's buffer, where not the host's own choice
        # The host's own waits replaced, in ms ({"idle": 3000} for --idle-ms):
        # for tests only, which see in seconds what takes a user's host minutes.
        self.waits = dict(waits or {})
        self.program = program or os.environ.get("TONEBIRD_SYNTH") or BUILT
        self.env = dict(env if env is not None else os.environ)
        self.say = say or (lambda line: None)
        self.key = secrets.token_hex(32)
        self.port = None
        self.proc = None
        self.log_path = os.path.join(workdir, "synth.log")
        self.link_path = os.path.join(workdir, "link")
        self.started_ms = None  # when the recording began
        self.deaths = []
        self.gave_up = None  # why the supervisor stopped restarting, once it has
        self._stopping = False
        self._told = 0  # log lines already passed to say
        self._log_lock = threading.Lock()  # the supervisor's thread follows it too
        self._log_read, self._log_rest, self._log_lines = 0, b"", []
        self._supervisor = None
        self._link_due = None  # the port that the link file could not name yet
        self._link_told = None  # why, as said once

    def device_env(self):
        """What the device needs to reach this host: where the link file is.
        The secret is in the file, only the user's to read, and in no
        process's environment but the host's."""
        return {"TONEBIRD_SYNTH_LINK": windows_path(self.link_path)}

    def _write_link(self, port):
        """The host's port and the secret, for the device to read at each
        connection: after a restart on another port it finds the new one.
        Written whole under a name of this run's own, then put in place; what
        goes wrong is said once, and the supervisor tries again."""
        part = "%s.%d.%s" % (self.link_path, os.getpid(), secrets.token_hex(4))
        try:
            with os.fdopen(new_file(part), "w") as f:
                f.write(link_line(port, self.key))
            os.replace(part, self.link_path)
        except OSError as e:
            try:
                os.unlink(part)
            except OSError:
                pass
            why = "Sound: cannot write the link file %s (%s); the device finds no synthesizer " \
                  "until it can" % (self.link_path, e.strerror or e)
            if why != self._link_told:
                self.say(why)
            self._link_due, self._link_told = port, why
            return
        self._link_due, self._link_told = None, None
        self.port = port  # made known once the file names it

    def _remove_link(self):
        """No link file names a host that has gone: whoever takes its port
        next is not looked for there."""
        try:
            os.unlink(self.link_path)
        except FileNotFoundError:
            pass
        except OSError as e:
            self.say("Sound: cannot remove the link file %s (%s)" % (self.link_path, e.strerror))

    def _launch(self, append=False):
        # Port 0: the host binds first, to a port that the system chooses, and
        # says which; no other process can take it between choice and bind.
        argv = [self.program, "--port", "0", "--output", self.driver]
        if self.buffer_ms:
            argv += ["--buffer-ms", str(self.buffer_ms)]
        for name, ms in sorted(self.waits.items()):
            argv += ["--%s-ms" % name, str(int(ms))]
        if self.driver == "file":
            argv += ["--wav", self.wav] + (["--append"] if append else [])
        env = dict(self.env, TONEBIRD_SYNTH_KEY=self.key)
        if self.driver == "jack" and ("pipewire", "here") in (
                (name, state) for name, state, _ in outputs(self.env, self.program)):
            # PipeWire's JACK, linked to the desktop's chosen output as the
            # system's ports.
            env["LD_LIBRARY_PATH"] = ":".join(
                p for p in (PIPEWIRE_JACK, env.get("LD_LIBRARY_PATH")) if p)
            env["PIPEWIRE_QUANTUM"] = PIPEWIRE_QUANTUM
            env["PIPEWIRE_PROPS"] = "{ jack.default-as-system = true }"
        # The log and the recording are only the user's to read.
        log = append_file(self.log_path)
        try:
            # A session of its own: Ctrl-C reaches the launcher, which stops
            # the host so that the recording is finished.
            self.proc = spawn(lambda: subprocess.Popen(
                argv + [SOUND_FONT], stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                start_new_session=True, preexec_fn=_die_with_parent))
        finally:
            os.close(log)

    def start(self, timeout=20.0):
        own_folder(self.workdir)
        try:
            os.unlink(self.log_path)  # whatever is there, a link or a fifo: not followed
        except FileNotFoundError:
            pass
        with self._log_lock:
            self._log_read, self._log_rest, self._log_lines = 0, b"", []
        if self.driver == "file" and os.path.exists(self.wav):
            os.remove(self.wav)
        self._launch()
        listening = self._wait_listening(timeout)
        if listening and self._link_due is None:
            self._supervisor = threading.Thread(target=self._supervise, daemon=True)
            self._supervisor.start()
            return self
        self.stop()
        if listening:
            raise FolderError(self._link_told)
        raise RuntimeError("the synthesizer did not start; see %s" % self.log_path)

    def log(self):
        """(ms, text) of each line of the host's log, those of every run of it."""
        return self.log_since(0)

    def log_since(self, first):
        """The lines of the log from the first-th on: read on from where the
        last call ended, so that a long log costs no more to follow than a
        short one."""
        with self._log_lock:
            f = read_file(self.log_path)
            if f is None:  # gone, or something else in its place
                self._log_read, self._log_rest, self._log_lines = 0, b"", []
                return []
            with f:
                if os.fstat(f.fileno()).st_size < self._log_read:  # a new log
                    self._log_read, self._log_rest, self._log_lines = 0, b"", []
                f.seek(self._log_read)
                data = f.read()
            self._log_read += len(data)
            *whole, self._log_rest = (self._log_rest + data).split(b"\n")
            for line in whole:
                m = LOG_LINE.match(line.decode("utf-8", errors="replace"))
                if m:
                    self._log_lines.append((float(m.group(1)), m.group(2)))
            return self._log_lines[first:]

    def _wait_listening(self, timeout, since=0):
        end = time.time() + timeout
        while time.time() < end and self.proc.poll() is None:
            lines = self.log_since(since)
            recording = [ms for ms, text in lines if text.startswith("recording ")]
            ports = [int(m.group(1)) for m in (LISTENING.match(t) for _, t in lines) if m]
            if ports and (recording or self.driver != "file"):
                self._write_link(ports[-1])  # and then self.port names it
                if self.started_ms is None and recording:
                    self.started_ms = recording[0]  # its first frame's time
                return True
            time.sleep(0.02)
        return False

    def _tell(self):
        lines = self.log_since(self._told)
        for _, text in lines:
            if text.startswith("Sound:"):
                self.say(text)
        self._told += len(lines)

    def _supervise(self):
        while not self._stopping:
            try:
                if not self._watch():
                    return
            except Exception as e:  # anything at all: said, and the host tried again
                self.say("Sound: the synthesizer could not be started again (%s)" % e)
                time.sleep(1.0)

    def _watch(self):
        """One look at the host, restarting it where it has gone; False once
        there is nothing more to watch."""
        self._tell()
        code = self.proc.poll()
        if code is None:
            if self._link_due is not None:
                self._write_link(self._link_due)
            time.sleep(0.1)
            return True
        if self._stopping:
            return False
        self._remove_link()
        now = time.time()
        self.deaths = [t for t in self.deaths if now - t < DEATH_WINDOW_S] + [now]
        how = "was killed by signal %d" % -code if code < 0 else "ended with code %d" % code
        if len(self.deaths) >= DEATHS_TO_GIVE_UP:
            self.gave_up = ("Sound: the synthesizer %s, its third stop within a minute; "
                            "no more restarts: the piano plays on silently (see %s)"
                            % (how, self.log_path))
            self.say(self.gave_up)
            return False
        self.say("Sound: the synthesizer %s; starting it again" % how)
        since = len(self.log())
        self._launch(append=True)
        self._wait_listening(10.0, since)
        return True

    def restarts(self):
        return sum(text.startswith("listening on ") for _, text in self.log()) - 1

    def stop(self):
        self._stopping = True
        if self._supervisor and self._supervisor is not threading.current_thread():
            self._supervisor.join(1.0)
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._tell()
        if self.port is not None:
            self._remove_link()  # a device finds no stale port in it
        if self.driver == "file" and self.wav and os.path.exists(self.wav):
            finish_wav(self.wav)
