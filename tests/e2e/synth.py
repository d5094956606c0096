"""FluidSynth behind the piano's MIDI device, and what its recording holds.

The device (midimap.cpp) sends each message to FluidSynth's command shell on a
local port. FluidSynth plays to the machine's sound output, or records to a WAV
file in real time: its file driver renders one 10 ms period on each 10 ms tick,
so a second of the recording is a second of the clock.
"""
import ctypes
import os
import signal
import socket
import struct
import subprocess
import time

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
PERIOD = RATE // 100  # 10 ms


def now_ms():
    # The clock of Wine's timestamps and of the device's log.
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def _die_with_parent():
    # PR_SET_PDEATHSIG: a run that is killed takes its synthesizer with it.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _answers(path):
    """Whether a sound server listens on the Unix socket at path."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(1)
            s.connect(path)
        return True
    except OSError:
        return False


def live_output():
    """FluidSynth's audio driver for the machine's live sound output, or None:
    a PulseAudio server (PipeWire answers as one), else an ALSA sound card."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "/run/user/%d" % os.getuid())
    server = os.environ.get("PULSE_SERVER", "")
    if server.startswith("unix:"):
        server = server[5:]
    if _answers(server or os.path.join(runtime, "pulse", "native")):
        return "pulseaudio"
    try:
        with open("/proc/asound/cards") as f:
            if any(line[:4].strip().isdigit() for line in f):
                return "alsa"
    except OSError:
        pass
    return None


def finish_wav(path):
    """Writes the RIFF and data sizes that a stopped recording left open."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        head = f.read(64)
        data = head.find(b"data")
        if not head.startswith(b"RIFF") or data < 0:
            return
        f.seek(4)
        f.write(struct.pack("<I", size - 8))
        f.seek(data + 4)
        f.write(struct.pack("<I", size - data - 8))


class Synth:
    """One FluidSynth: to the live output named by driver, or recording to wav."""

    def __init__(self, workdir, driver=None, wav=None):
        self.workdir = workdir
        self.driver = driver or "file"
        self.wav = wav
        self.proc = None
        self.port = None
        self.started_ms = None  # when its shell first answered

    def start(self, timeout=20.0):
        os.makedirs(self.workdir, exist_ok=True)
        for _ in range(5):  # another program may take the port first
            self.port = free_port()
            argv = ["fluidsynth", "-q", "-n", "-i", "-s", "-a", self.driver,
                    "-r", str(RATE), "-z", str(PERIOD), "-g", "0.6",
                    "-o", "shell.port=%d" % self.port, "-o", "shell.prompt="]
            if self.driver == "file":
                if os.path.exists(self.wav):
                    os.remove(self.wav)
                argv += ["-o", "audio.file.name=" + self.wav]
            log = open(os.path.join(self.workdir, "fluidsynth.log"), "w")
            # A session of its own: Ctrl-C reaches the caller, which stops it
            # so that the recording is finished.
            self.proc = subprocess.Popen(argv + [SOUND_FONT], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, start_new_session=True,
                                         preexec_fn=_die_with_parent)
            log.close()
            if self._wait_shell(timeout):
                return self
            self.stop()
        raise RuntimeError("FluidSynth did not start; see %s"
                           % os.path.join(self.workdir, "fluidsynth.log"))

    def _wait_shell(self, timeout):
        end = time.time() + timeout
        while time.time() < end and self.proc.poll() is None:
            with open(os.path.join(self.workdir, "fluidsynth.log")) as f:
                if "Failed to create the server" in f.read():
                    return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                self.started_ms = now_ms()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def silence(self):
        """Ends every sound at once, as between two tests: a program killed
        with a note sounding never told its device to stop it."""
        if self.proc is None or self.proc.poll() is not None:
            return
        commands = "".join("cc %d 123 0\ncc %d 120 0\n" % (c, c) for c in range(16))
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(commands.encode())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.driver == "file" and self.wav and os.path.exists(self.wav):
            finish_wav(self.wav)

    def recording(self):
        return Recording(self.wav, self.started_ms)


class Recording:
    """The samples of a finished recording, with their times on the device's
    clock: the recording began as FluidSynth's shell first answered, and align()
    corrects that estimate from a note's onset."""

    FRAME_MS = 10

    def __init__(self, path, started_ms):
        import numpy
        self.np = numpy
        # Read as it stands: a recording still going has no sizes in its header.
        with open(path, "rb") as f:
            raw = f.read()
        channels, self.rate = struct.unpack("<HI", raw[22:28])
        data = raw.find(b"data", 12) + 8
        raw = raw[data:len(raw) - (len(raw) - data) % (2 * channels)]
        samples = numpy.frombuffer(raw, dtype="<i2").astype(numpy.float64) / 32768.0
        self.samples = samples.reshape(-1, channels).mean(axis=1)
        self.started_ms = started_ms

    def duration_ms(self):
        return len(self.samples) * 1000.0 / self.rate

    def _index(self, ms):
        return max(0, min(len(self.samples), int((ms - self.started_ms) * self.rate / 1000.0)))

    def span(self, start_ms, end_ms):
        return self.samples[self._index(start_ms):self._index(end_ms)]

    def level_db(self, start_ms, end_ms):
        """RMS level of a span in dB below full scale (-200 for silence)."""
        x = self.span(start_ms, end_ms)
        rms = float(self.np.sqrt(self.np.mean(x * x))) if len(x) else 0.0
        return 20 * self.np.log10(rms) if rms > 1e-10 else -200.0

    def envelope(self, start_ms, end_ms):
        """(ms, dB) for each 10 ms frame of a span."""
        t, out = start_ms, []
        while t < end_ms:
            out.append((t, self.level_db(t, t + self.FRAME_MS)))
            t += self.FRAME_MS
        return out

    def onset_after(self, ms, threshold_db=-70.0, within_ms=1000.0):
        """The first frame from ms on that is louder than threshold_db."""
        for t, db in self.envelope(ms, ms + within_ms):
            if db > threshold_db:
                return t
        return None

    def align(self, note_on_ms, search_ms=300.0):
        """Moves the recording's start so that the note that the device got at
        note_on_ms begins there; the recording must be quiet just before."""
        onset = self.onset_after(note_on_ms - search_ms, within_ms=2 * search_ms)
        if onset is not None:
            self.started_ms -= onset - note_on_ms
        return onset is not None

    def quiet_from(self, ms, floor_db=-60.0, within_ms=5000.0):
        """When the sound first stays below floor_db for 100 ms, from ms on."""
        below = None
        for t, db in self.envelope(ms, ms + within_ms):
            if db < floor_db:
                below = t if below is None else below
                if t - below >= 100:
                    return below
            else:
                below = None
        return None

    def spectrum(self, start_ms, end_ms, pad=8):
        """(frequencies, magnitudes) of a Hann-windowed span."""
        np = self.np
        x = self.span(start_ms, end_ms)
        n = len(x) * pad
        mags = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
        return np.fft.rfftfreq(n, 1.0 / self.rate), mags

    def band_db(self, start_ms, end_ms, hz, width=0.03):
        """The strongest component within width (a fraction) of hz, in dB."""
        freqs, mags = self.spectrum(start_ms, end_ms)
        band = (freqs > hz * (1 - width)) & (freqs < hz * (1 + width))
        return 20 * self.np.log10(float(mags[band].max()) + 1e-12)

    def pitch(self, start_ms, end_ms, low=50.0, high=2500.0):
        """The fundamental of a span in Hz: the lowest strong peak whose
        harmonics the spectrum carries, refined between bins."""
        np = self.np
        freqs, mags = self.spectrum(start_ms, end_ms)
        step = freqs[1]
        # Harmonic product: a partial alone cannot win against a fundamental
        # that its overtones agree with.
        top = int(high / step)
        product = np.log(mags[:top] + 1e-12)
        for h in (2, 3):
            product += np.log(mags[:top * h:h][:top] + 1e-12)
        product[:int(low / step)] = -np.inf
        i = int(np.argmax(product))
        # The highest bin near that guess, then a parabola through it.
        lo, hi = max(1, int(i * 0.97)), int(i * 1.03) + 1
        i = lo + int(np.argmax(mags[lo:hi]))
        a, b, c = (np.log(mags[i - 1] + 1e-12), np.log(mags[i] + 1e-12),
                   np.log(mags[i + 1] + 1e-12))
        shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
        return (i + shift) * step


def equal_tempered(note):
    """The frequency of a MIDI note with A4 (69) at 440 Hz."""
    return 440.0 * 2 ** ((note - 69) / 12.0)
