"""`make run`: starts Tonebird under Wine, with sound.

The synthesizer host plays what the piano's MIDI device gets: to the desktop's
sound server or sound card where there is one, else into build/tonebird.wav.
TONEBIRD_SOUND=pipewire, jack, pulseaudio, alsa or file chooses the output instead, and
TONEBIRD_SOUND_BUFFER_MS the buffer to begin with, where not the host's own (10 ms on PulseAudio).
With a display ($DISPLAY) the piano opens there. Without one it runs on a
virtual display, saves a screenshot and keeps playing until Ctrl-C.
"""
import os
import sys
import time

from synth import Synth, live_output
from winehost import Host


def say(line):
    print(line, flush=True)


def main(exe, build):
    workdir = os.path.join(build, "run")
    host = Host(workdir, os.path.dirname(exe))
    driver = os.environ.get("TONEBIRD_SOUND") or live_output()
    if driver not in ("pipewire", "jack", "pulseaudio", "alsa", "file", None):
        sys.exit("TONEBIRD_SOUND is pipewire, jack, pulseaudio, alsa or file, not %r" % driver)
    driver = None if driver == "file" else driver
    buffer_ms = os.environ.get("TONEBIRD_SOUND_BUFFER_MS")
    if buffer_ms and not (buffer_ms.isdigit() and 1 <= int(buffer_ms) <= 1000):
        sys.exit("TONEBIRD_SOUND_BUFFER_MS is a number of milliseconds, 1 to 1000")
    wav = os.path.abspath(os.path.join(build, "tonebird.wav"))
    if driver:
        say("Sound: to %s output." % {"pipewire": "PipeWire's", "jack": "JACK's",
                                     "pulseaudio": "the sound server's (PulseAudio or PipeWire)",
                                     "alsa": "the ALSA sound card's"}[driver])
    else:
        say("Sound: no sound output here; recording to %s." % wav)
    host.synth = Synth(os.path.join(workdir, "synth"), driver=driver, wav=wav, say=say,
                       buffer_ms=buffer_ms)
    host.synth.start()
    display = os.environ.get("DISPLAY")
    if display:
        host.use_display(display)
    else:
        host.start_display()
    say("Setting up the Wine prefix (the first time takes a while)...")
    host.make_prefix(fresh=False, managed=bool(display))
    app = host.start("tonebird")
    try:
        window, _ = host.wait_window("Tonebird", "#32770")
        if not display:
            app.wait_midi(lambda calls: calls, timeout=5)  # initialised
            time.sleep(0.5)  # and painted
            shot = os.path.abspath(os.path.join(build, "tonebird.png"))
            host.screenshot(shot, (window["x"], window["y"], window["w"], window["h"]))
            say("Tonebird is running on the virtual display %s." % host.display)
            say("Screenshot: %s" % shot)
            say("Press Ctrl-C to stop.")
        app.proc.wait()
    except KeyboardInterrupt:
        pass
    finally:
        app.kill()
        host.stop()  # the synthesizer too, which leaves the recording complete
        if not driver and os.path.exists(wav):
            say("Recorded: %s" % wav)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
