"""`make run`: starts Tonebird under Wine, with sound.

FluidSynth plays what the piano's MIDI device gets: to the desktop's sound
server or sound card where there is one, else into build/tonebird.wav. With a
display ($DISPLAY) the piano opens there. Without one it runs on a virtual
display, saves a screenshot and keeps playing until Ctrl-C.
"""
import os
import sys
import time

from synth import Synth, live_output
from winehost import Host


def main(exe, build):
    workdir = os.path.join(build, "run")
    host = Host(workdir, os.path.dirname(exe))
    driver = live_output()
    wav = os.path.abspath(os.path.join(build, "tonebird.wav"))
    host.synth = Synth(os.path.join(workdir, "synth"), driver=driver, wav=wav)
    host.synth.start()
    if driver:
        print("Sound: FluidSynth plays to the %s output." % driver, flush=True)
    else:
        print("Sound: no sound output here; FluidSynth records to %s." % wav, flush=True)
    display = os.environ.get("DISPLAY")
    if display:
        host.use_display(display)
    else:
        host.start_display()
    print("Setting up the Wine prefix (the first time takes a while)...", flush=True)
    host.make_prefix(fresh=False, managed=bool(display))
    app = host.start("tonebird")
    try:
        window, _ = host.wait_window("Tonebird", "#32770")
        if not display:
            app.wait_midi(lambda calls: calls, timeout=5)  # initialised
            time.sleep(0.5)  # and painted
            shot = os.path.abspath(os.path.join(build, "tonebird.png"))
            host.screenshot(shot, (window["x"], window["y"], window["w"], window["h"]))
            print("Tonebird is running on the virtual display %s." % host.display)
            print("Screenshot: %s" % shot)
            print("Press Ctrl-C to stop.", flush=True)
        app.proc.wait()
    except KeyboardInterrupt:
        pass
    finally:
        app.kill()
        host.stop()  # FluidSynth too, which leaves the recording complete
        if not driver and os.path.exists(wav):
            print("Recorded: %s" % wav)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
