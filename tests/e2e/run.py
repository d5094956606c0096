"""`make run`: starts Tonebird under Wine.

With a display ($DISPLAY) the piano opens there. Without one it runs on a
virtual display, saves a screenshot and keeps playing until Ctrl-C.
"""
import os
import sys
import time

from winehost import Host


def main(exe, build):
    host = Host(os.path.join(build, "run"), os.path.dirname(exe))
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
        host.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
