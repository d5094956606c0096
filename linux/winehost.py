"""Runs the real Tonebird program under Wine on a virtual X display of its own.

One Host per run: a fresh Wine prefix set up for the piano's window (its font
mapped to one with matching metrics, Wine's own title bar, no audio driver
noise, and our MIDI device behind the mapper), an Xvfb display, and the tools a
person's hands and eyes stand in for: xdotool for the mouse and keyboard,
screenshots, the probe that lists the windows and controls, the device's log of
what reached it, and the synthesizer host playing it.
"""
import os
import re
import shutil
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))

REGISTRY = r'''Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
%(substitutes)s

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):%(link)s
"Tahoma Bold"=hex(7):%(link)s

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="%(managed)s"

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"=""

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="user32.SetTimer;user32.KillTimer"
'''

# The font set-ups a prefix can have. In each, the dialog font is mapped to a
# Japanese font and Tahoma, the message font, links to one for the characters
# it lacks, as on Windows. fonts: the only font folders the system has (all of
# them where None).
FONT_SETUPS = {
    # The project's own: everything names Ume P Gothic, whose metrics give the
    # dialog base units of 11 x 21 pixels that the window was laid out for.
    "linked": {"substitutes": {"ＭＳ Ｐゴシック": "Ume P Gothic"},
               "link": "ume-pgo4.ttf,Ume P Gothic", "fonts": None},
    # As a Japanese Windows has it: Tahoma links to MS UI Gothic by its file
    # name, and the Japanese faces are substitutes.
    "windows": {"substitutes": {"ＭＳ Ｐゴシック": "Ume P Gothic", "MS UI Gothic": "Ume UI Gothic"},
                "link": "MSGOTHIC.TTC,MS UI Gothic", "fonts": None},
    # The same with IPA Gothic as the only Japanese font: base units of 12 x 22.
    "ipa": {"substitutes": {"ＭＳ Ｐゴシック": "IPAPGothic", "MS UI Gothic": "IPAPGothic"},
            "link": "MSGOTHIC.TTC,MS UI Gothic",
            "fonts": ["/usr/share/fonts/opentype/ipafont-gothic"]},
}


def multi_string(text):
    return ",".join("%02x" % b for b in (text + "\0\0").encode("utf-16-le"))


WINE_FONTS = ["tahoma.ttf", "tahomabd.ttf", "marlett.ttf"]
DEVICE_LINE = re.compile(r"^(\d+\.\d+) (\w+)(?: (\S+))?$")
MIDI_CALL = re.compile(
    r"^(\d+\.\d+):[0-9a-f]+:trace:winmm:(midiOutOpen|midiOutShortMsg|midiOutReset) \((.*)\)")
GDI_COUNT = re.compile(r":trace:gdi:(?:alloc|free)_gdi_handle .* (\d+)/\d+$")
RELAY_CALL = re.compile(
    r"^(\d+\.\d+):[0-9a-f]+:Call user32\.(SetTimer|KillTimer)\(([^)]*)\)")


def parse_probe(output):
    """Probe output -> list of (window dict, [control dicts])."""
    windows = []
    for line in output.splitlines():
        parts = line.split("\t")
        if parts[0] == "W" and len(parts) >= 16:
            windows.append(({
                "hwnd": parts[1], "class": parts[2],
                "x": int(parts[3]), "y": int(parts[4]), "w": int(parts[5]), "h": int(parts[6]),
                "client_x": int(parts[7]), "client_y": int(parts[8]),
                "client_w": int(parts[9]), "client_h": int(parts[10]),
                "style": int(parts[11], 16), "exstyle": int(parts[12], 16),
                "small_icon": parts[13] == "1", "answers": parts[14] == "1", "text": parts[15],
            }, []))
        elif parts[0] == "C" and len(parts) >= 12 and windows:
            windows[-1][1].append({
                "id": int(parts[2]), "class": parts[3],
                "x": int(parts[4]), "y": int(parts[5]), "w": int(parts[6]), "h": int(parts[7]),
                "style": int(parts[8], 16), "exstyle": int(parts[9], 16),
                "scroll_pos": int(parts[10]), "first_shown": int(parts[10]),
                "state": int(parts[10]), "text": parts[11],
            })
        elif parts[0] == "F" and len(parts) >= 2 and windows:
            windows[-1][0]["focus"] = int(parts[1])
    return windows


def windows_path(path):
    """A Unix path as a program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class App:
    """One run of tonebird.exe."""

    def __init__(self, host, proc, trace_path, device_log):
        self.host = host
        self.proc = proc
        self.trace_path = trace_path
        self.device_log = device_log

    def trace(self):
        with open(self.trace_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def device(self):
        """What reached the MIDI device, in order: (milliseconds, event, word),
        event one of open, data, reset, close, exit, dropped; word the message
        of a data event (else None). Empty where the program ran without it."""
        events = []
        if self.device_log and os.path.exists(self.device_log):
            with open(self.device_log, encoding="ascii", errors="replace") as f:
                for line in f:
                    m = DEVICE_LINE.match(line.strip())
                    if m:
                        word = int(m.group(3), 16) if m.group(2) == "data" else m.group(3)
                        events.append((float(m.group(1)), m.group(2), word))
        return events

    def _calls(self, pattern):
        calls = []
        for line in self.trace().splitlines():
            m = pattern.match(line)
            if m:
                calls.append((float(m.group(1)) * 1000.0, m.group(2), m.group(3)))
        return calls

    def rss_kb(self):
        # Wine's loader becomes the program: the process started is the one that runs it.
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return None

    def private_dirty_kb(self):
        """The pages that are the program's alone and written: its heap, stacks and
        data, but not the files it maps, which the system can read back at will."""
        with open("/proc/%d/smaps_rollup" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Private_Dirty:"):
                    return int(line.split()[1])
        return None

    def gdi_objects(self):
        """How many GDI objects the process holds, as Wine counts them at each
        allocation and release (the trace of the gdi channel)."""
        count = None
        for line in self.trace().splitlines():
            m = GDI_COUNT.search(line)
            if m:
                count = int(m.group(1))
        return count

    def midi(self):
        """What reached the device (see device)."""
        return self.device()

    def midi_calls(self):
        """The MIDI calls that winmm traced, those that failed included:
        (milliseconds, name, argument text). Only for a run with trace_winmm."""
        return self._calls(MIDI_CALL)

    def short_messages(self):
        """(milliseconds, word) of every short message the device got."""
        return [(t, word) for t, event, word in self.device() if event == "data"]

    def timers(self):
        """(milliseconds, SetTimer or KillTimer, arguments) from the relay trace."""
        return self._calls(RELAY_CALL)

    def wait_midi(self, predicate, timeout=10.0, source=None):
        """Waits until predicate(what reached the device) is true, or of what
        source reads (midi_calls, say); returns it."""
        read = source or self.midi
        end = time.time() + timeout
        while True:
            calls = read()
            if predicate(calls) or time.time() > end:
                return calls
            time.sleep(0.1)

    def wait_quiet(self, quiet=1.0, timeout=10.0):
        """Waits until the device has heard nothing more for quiet seconds."""
        end = time.time() + timeout
        last, since = len(self.device()), time.time()
        while time.time() < end and time.time() - since < quiet:
            time.sleep(0.1)
            count = len(self.device())
            if count != last:
                last, since = count, time.time()
        return self.device()

    def wait_exit(self, timeout=10.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Host:
    def __init__(self, workdir, exe_dir, fonts="linked"):
        self.workdir = os.path.abspath(workdir)
        self.exe_dir = os.path.abspath(exe_dir)
        self.exe = os.path.join(self.exe_dir, "tonebird.exe")
        self.probe_exe = os.path.join(self.exe_dir, "tbprobe.exe")
        # Named as the system's mapper: built into a folder of its own.
        self.device_dll = os.path.join(self.exe_dir, "device", "midimap.dll")
        self.synth = None  # the synthesizer host that the device plays through, if any
        os.makedirs(self.workdir, exist_ok=True)
        self.fonts = FONT_SETUPS[fonts]
        self.xvfb = None
        self.display = None
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WINEDEBUG", "LANG", "LC_ALL", "LANGUAGE"):
            self.env.pop(name, None)
        self.env.update({
            "WINEPREFIX": os.path.join(self.workdir, "prefix"),
            "WINEARCH": "win64",
            # No Mono or Gecko download prompts, no desktop menu entries.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINEDEBUG": "-all",
            "LANG": "C",
        })
        if self.fonts["fonts"]:
            self.env["FONTCONFIG_FILE"] = self._fontconfig(self.fonts["fonts"])

    def _fontconfig(self, folders):
        path = os.path.join(self.workdir, "fonts.conf")
        with open(path, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    "<fontconfig>\n%s  <cachedir>%s</cachedir>\n</fontconfig>\n"
                    % ("".join("  <dir>%s</dir>\n" % d for d in folders),
                       os.path.join(self.workdir, "fontconfig")))
        return path

    # --- display -------------------------------------------------------------

    def start_display(self, width=1280, height=1024):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def use_display(self, display):
        self.display = display
        self.env["DISPLAY"] = display

    # --- prefix --------------------------------------------------------------

    def prefix_ready(self):
        """Whether the prefix has been made, by an earlier run."""
        return os.path.exists(os.path.join(self.env["WINEPREFIX"], ".tonebird-ready"))

    def make_prefix(self, fresh=True, managed=False):
        """A prefix for the piano. Unmanaged windows (for a display without a
        window manager) get Wine's own title bar and hide without delay."""
        prefix = self.env["WINEPREFIX"]
        ready = os.path.join(prefix, ".tonebird-ready")
        if fresh and os.path.exists(prefix):
            self.run(["wineserver", "-k"], check=False)
            shutil.rmtree(prefix)
        if not os.path.exists(ready):
            self.run(["wineboot", "-i"])
            self.run(["wineserver", "-w"])
        reg = os.path.join(self.workdir, "tonebird.reg")
        with open(reg, "w", encoding="utf-16", newline="\r\n") as f:
            f.write(REGISTRY % {
                "substitutes": "\n".join('"%s"="%s"' % pair
                                         for pair in self.fonts["substitutes"].items()),
                "link": multi_string(self.fonts["link"]),
                "managed": "Y" if managed else "N"})
        self.run(["wine", "regedit", "/S", reg])
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        for name in WINE_FONTS:
            shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
        # The MIDI device: in place of Wine's own mapper where a run asks for
        # it (midimap=n), which alone has no device to map to.
        shutil.copy(self.device_dll, os.path.join(prefix, "drive_c", "windows", "system32"))
        self.run(["wineserver", "-w"])
        open(ready, "w").close()
        # Keep one wineserver for the whole run: every start is quicker.
        subprocess.Popen(["wineserver", "-p"], env=self.env).wait()

    def japanese_locale(self):
        """LANG and LOCPATH for ja_JP.UTF-8, compiled into the work folder."""
        locales = os.path.join(self.workdir, "locale")
        if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
            os.makedirs(locales, exist_ok=True)
            subprocess.run(["localedef", "-c", "-i", "ja_JP", "-f", "UTF-8",
                            os.path.join(locales, "ja_JP.UTF-8")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return {"LANG": "ja_JP.UTF-8", "LOCPATH": locales}

    def run(self, argv, check=True, env=None, timeout=120):
        return subprocess.run(argv, env=env or self.env, check=check, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- the program ---------------------------------------------------------

    def device_env(self, log):
        """What a program needs to play through our device: the override, the
        log (if any) and the synthesizer's port."""
        env = {"WINEDLLOVERRIDES": self.env["WINEDLLOVERRIDES"] + ";midimap=n"}
        if log:
            env["TONEBIRD_DEVICE_LOG"] = windows_path(log)
        if self.synth:
            env.update(self.synth.device_env())
        return env

    def start(self, name, lang_env=None, relay=False, exe=None, channels="", trace=True,
              device=True, trace_winmm=False, device_log=True):
        """Starts a program (the piano unless exe) with our MIDI device behind
        the mapper, or with none (device=False), as every Windows user's machine
        has one; the trace has the relay's SetTimer and KillTimer where asked,
        winmm's calls where asked, and the channels given."""
        env = dict(self.env)
        channels = (",+winmm" if trace_winmm else "") + (",+relay" if relay else "") + channels
        env["WINEDEBUG"] = "+timestamp" + channels if trace and channels else "-all"
        trace = os.path.join(self.workdir, name + ".trace")
        log = os.path.join(self.workdir, name + ".device.log")
        if os.path.exists(log):
            os.remove(log)
        if device:
            env.update(self.device_env(log if device_log else None))
        else:
            # No override: the mapper is Wine's own. Were our device loaded
            # all the same, its log would show it.
            env["TONEBIRD_DEVICE_LOG"] = windows_path(log)
        env.update(lang_env or {})  # last: a test may set the device's port itself
        err = open(trace, "w")
        proc = subprocess.Popen(["wine", exe or self.exe], env=env, stdout=subprocess.DEVNULL,
                                stderr=err, cwd=self.workdir)
        err.close()
        return App(self, proc, trace, log)

    def probe_command(self, *args, timeout=60):
        # Into a file, not a pipe: Wine's helper processes inherit the handle
        # and would keep a pipe open long after the probe has ended.
        out_path = os.path.join(self.workdir, "probe.out")
        with open(out_path, "wb") as out:
            subprocess.run(["wine", self.probe_exe] + [str(a) for a in args], env=self.env,
                           stdout=out, stderr=subprocess.DEVNULL, timeout=timeout)
        with open(out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def probe(self):
        return parse_probe(self.probe_command())

    def storm(self, count, repaints, start):
        """Posts count random messages to the piano and has it repaint; returns
        {"posted": [count, retries], "repainted": [count, ms]}."""
        out = self.probe_command("storm", count, repaints, start, timeout=600)
        return {line.split("\t")[0]: [int(v) for v in line.split("\t")[1:]]
                for line in out.splitlines() if "\t" in line}

    def hold(self, delay_ms, hold_ms):
        """Presses the middle C by a posted command, then keeps the piano busy
        painting from delay_ms for hold_ms; returns (start, end) in ms on the
        trace's clock and the number of paints seen."""
        out = self.probe_command("hold", delay_ms, hold_ms)
        for line in out.splitlines():
            if line.startswith("held\t"):
                start, end, paints = (int(v) for v in line.split("\t")[1:])
                return start, end, paints
        raise AssertionError("the probe found no piano to hold: %r" % out)

    def window_count(self):
        """Every window of the piano's process, shown or hidden."""
        return int(self.probe_command("windows").split("\t")[1])

    def find(self, title, cls=None, answering=True):
        for window, controls in self.probe():
            if window["text"] == title and (cls is None or window["class"] == cls) and \
                    (window["answers"] or not answering):
                return window, controls
        return None

    def wait_window(self, title, cls=None, timeout=30.0):
        """The window once it is shown and its program answers, with its controls."""
        end = time.time() + timeout
        seen = False
        while True:
            found = self.find(title, cls, answering=False)
            if found and found[0]["answers"]:
                return found
            seen = seen or found is not None
            if time.time() > end:
                break
            time.sleep(0.2)
        if seen:
            raise AssertionError("window %r appeared but did not answer within %.0f s"
                                 % (title, timeout))
        raise AssertionError("no window %r appeared within %.0f s" % (title, timeout))

    def wait_gone(self, title, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if not self.find(title, answering=False):
                return True
            time.sleep(0.2)
        return False

    # --- hands and eyes ------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                       timeout=30)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y, "click", 1)

    def click_control(self, control):
        self.click(control["x"] + control["w"] // 2, control["y"] + control["h"] // 2)

    def press(self, x, y):
        self.xdotool("mousemove", "--sync", x, y, "mousedown", 1)

    def drag_to(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)

    def release(self):
        self.xdotool("mouseup", 1)

    def key(self, name):
        self.xdotool("key", name)

    def screenshot(self, path, box=None):
        """Saves the screen (or box = (x, y, w, h) of it) as PNG; returns the image."""
        from PIL import Image  # only runs without a desktop, and the tests, take screenshots
        full = os.path.join(self.workdir, "screen.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", full],
                       env=self.env, check=True, timeout=30)
        image = Image.open(full).convert("RGB")
        if box:
            x, y, w, h = box
            image = image.crop((x, y, x + w, y + h))
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        image.save(path)
        return image

    def in_prefix(self):
        """The processes of this user that run in the prefix."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if b"WINEPREFIX=" + self.env["WINEPREFIX"].encode() in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass  # another user's, or gone
        return found

    def stop(self):
        """Ends the synthesizer and every process of the prefix."""
        if self.synth:
            self.synth.stop()
        for argv in (["wineserver", "-k"], ["wineserver", "-w"]):
            try:
                subprocess.run(argv, env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=10)
            except subprocess.TimeoutExpired:
                break
        # What the server could not end (a process that started as it went).
        for pid in self.in_prefix():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
