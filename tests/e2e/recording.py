"""What a recording of the synthesizer holds: levels, onsets, pitches."""
import struct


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

    def band(self, low, high):
        """The same recording with only the band [low, high) Hz in it."""
        np = self.np
        spectrum = np.fft.rfft(self.samples)
        freqs = np.fft.rfftfreq(len(self.samples), 1.0 / self.rate)
        spectrum[(freqs < low) | (freqs >= high)] = 0
        other = Recording.__new__(Recording)
        other.__dict__.update(self.__dict__)
        other.samples = np.fft.irfft(spectrum, len(self.samples))
        return other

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
