"""Starts Tonebird under Wine, with sound: the installed `tonebird` command,
and `make run` in a checkout (`python3 -m launcher --checkout BUILD`).

The synthesizer host plays what the piano's MIDI device gets, to the desktop's
sound server or sound card where there is one. Where there is none, the
installed program plays silent and says so; `make run` records into
BUILD/tonebird.wav instead. TONEBIRD_SOUND=pipewire, jack, pulseaudio, alsa or
file chooses the output, and TONEBIRD_SOUND_BUFFER_MS the buffer to begin
with, where not the host's own (10 ms on PulseAudio).

The installed program opens on the desktop's display ($DISPLAY) and needs one.
Its Wine prefix is the user's own, made at the first start under
$XDG_DATA_HOME/tonebird, and its logs go to $XDG_STATE_HOME/tonebird. `make
run` keeps both in BUILD/run; without a display it runs on a virtual one,
saves a screenshot and keeps playing until Ctrl-C.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

from launcher.folders import FolderError, append_file, own_folder
from launcher.synth import Synth, outputs
from launcher.wine import Wine

# The package's folder: the checkout's root, or the installed program's
# library folder. It holds the version either way.
HERE = os.path.dirname(os.path.realpath(__file__))
TOP = os.path.dirname(HERE)


def version():
    with open(os.path.join(TOP, "VERSION")) as f:
        return f.read().strip()


def user_folder(variable, default):
    """An XDG base folder's tonebird/, the user's alone."""
    base = os.environ.get(variable) or os.path.join(os.path.expanduser("~"), default)
    return own_folder(os.path.join(base, "tonebird"))


def installed():
    """Where the package put the program, and the user's own folders."""
    return {"exe_dir": TOP, "synth": os.path.join(TOP, "tonebird-synth"),
            "work": user_folder("XDG_DATA_HOME", os.path.join(".local", "share")),
            "logs": user_folder("XDG_STATE_HOME", os.path.join(".local", "state")),
            "wav": None, "shot": None, "headless": False}


def checkout(build):
    work = own_folder(os.path.join(build, "run"))
    return {"exe_dir": os.path.join(build, "win"),
            "synth": os.path.join(build, "linux", "tonebird-synth"), "work": work,
            "logs": work, "wav": os.path.abspath(os.path.join(build, "tonebird.wav")),
            "shot": os.path.abspath(os.path.join(build, "tonebird.png")), "headless": True}


class Log:
    """The lines for the user: on the terminal, and in the log file."""

    def __init__(self, path):
        self.path = path
        # What the device saw is in it: the user's alone to read.
        self.file = os.fdopen(append_file(path), "a", encoding="utf-8")

    def __call__(self, line):
        print(line, flush=True)
        self.file.write("%s %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), line))
        self.file.flush()


def notify(summary, body):
    """A desktop notification, for a start from the menu, where no terminal
    shows the lines."""
    if os.isatty(sys.stdout.fileno()) or not shutil.which("notify-send") or \
            not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    try:
        subprocess.run(["notify-send", "--app-name=Tonebird", "--icon=org.tonebird.Tonebird",
                        summary, body], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False, timeout=10)
    except subprocess.TimeoutExpired:
        pass  # no notification server: the log still says it


def sound_output(say, wav, program):
    """The host's output, "file" for a recording into wav, or None for none at
    all: TONEBIRD_SOUND's, or the first of the host's own table whose server
    is here."""
    table = outputs(program=program)
    whose = {name: said for name, _, said in table}
    driver = os.environ.get("TONEBIRD_SOUND") or \
        next((name for name, state, _ in table if state == "here"), None)
    if driver is not None and driver not in whose:
        names = [name for name, _, _ in table]
        sys.exit("TONEBIRD_SOUND is %s or %s, not %r" % (", ".join(names[:-1]), names[-1], driver))
    if driver is None and not wav:
        say("Sound: no sound output here (no PipeWire, PulseAudio or sound card); "
            "the piano plays silent.")
        return None
    if driver in (None, "file"):
        say("Sound: no sound output here; recording to %s." % wav)
        return "file"
    say("Sound: to %s output." % whose[driver])
    return driver


def stop_on_signal(signum, frame):
    raise SystemExit(128 + signum)  # through the clean-up below


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tonebird", description="A small desktop piano.")
    parser.add_argument("--version", action="version", version="tonebird " + version())
    parser.add_argument("--checkout", metavar="BUILD", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    try:
        return run(args)
    except FolderError as e:
        print(e, file=sys.stderr, flush=True)
        return 1


def run(args):
    where = checkout(args.checkout) if args.checkout else installed()
    if os.environ.get("TONEBIRD_SOUND") == "file" and not where["wav"]:
        where["wav"] = os.path.join(where["logs"], "tonebird.wav")
    say = Log(os.path.join(where["logs"], "tonebird.log"))
    display = os.environ.get("DISPLAY")
    if not display and not where["headless"]:
        say("Tonebird needs a desktop: there is no display here ($DISPLAY is not set). "
            "Start it from the desktop's menu, or from a terminal on the desktop.")
        return 1
    say("Tonebird %s" % version())
    buffer_ms = os.environ.get("TONEBIRD_SOUND_BUFFER_MS")
    if buffer_ms and not (buffer_ms.isdigit() and 1 <= int(buffer_ms) <= 1000):
        sys.exit("TONEBIRD_SOUND_BUFFER_MS is a number of milliseconds, 1 to 1000")
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop_on_signal)
    host = Wine(where["work"], where["exe_dir"])
    try:
        driver = sound_output(say, where["wav"], where["synth"])
        if driver:
            host.synth = Synth(os.path.join(where["logs"], "synth"),
                               driver=None if driver == "file" else driver,
                               wav=where["wav"], say=say, buffer_ms=buffer_ms,
                               program=where["synth"])
            host.synth.start()
        if display:
            host.use_display(display)
        else:
            host.start_display()
        if host.prefix_ready():
            host.make_prefix(fresh=False, managed=bool(display))
        else:
            say("Setting up the Wine prefix in %s: the first start takes a while..."
                % host.env["WINEPREFIX"])
            notify("Tonebird is getting ready", "The first start takes a while.")
            started = time.time()
            host.make_prefix(fresh=False, managed=bool(display))
            say("The prefix is ready (%.0f s)." % (time.time() - started))
        program = host.launch(host.exe, host.device_env(),
                              os.path.join(where["work"], "tonebird.trace"))
        try:
            if not display:
                window = host.x_window("Tonebird")
                time.sleep(1.0)  # for it to paint: nobody looks at this display
                say("Tonebird is running on the virtual display %s." % host.display)
                if window and host.screenshot_window(window, where["shot"]):
                    say("Screenshot: %s" % where["shot"])
                say("Press Ctrl-C to stop.")
            program.wait()
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
    except KeyboardInterrupt:
        pass
    finally:
        host.stop()  # the synthesizer too, which leaves a recording complete
        if host.synth and host.synth.driver == "file" and os.path.exists(where["wav"]):
            say("Recorded: %s" % where["wav"])
    say("Tonebird has closed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
