"""The real Tonebird program under Wine, as the tests see it: the launcher's
prefix and display (launcher.wine) with the tools a person's hands and eyes
stand in for: xdotool for the mouse and keyboard, screenshots, the probe that
lists the windows and controls, the device's log of what reached it, and
Wine's traces."""
import os
import re
import shutil
import subprocess
import time

from PIL import Image

from launcher.wine import Wine, windows_path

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


READ_ONLY = (".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".tlb", ".ttf", ".nls")


def _link_or_copy(source, target):
    if source.lower().endswith(READ_ONLY) and os.path.basename(source).lower() != "midimap.dll":
        os.link(source, target)
    else:
        shutil.copy2(source, target)


class Host(Wine):
    """The launcher's prefix and display, for a test: the timers' calls traced
    where a run asks for Wine's relay channel, the probe beside the program."""

    MORE_REGISTRY = r'''
[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="user32.SetTimer;user32.KillTimer"
'''

    def __init__(self, workdir, exe_dir, fonts="linked"):
        super().__init__(workdir, exe_dir, fonts)
        self.fonts_name = fonts
        self.probe_exe = os.path.join(self.exe_dir, "tbprobe.exe")

    def make_prefix(self, fresh=True, managed=False):
        """As the launcher makes it, or, where the run made one for this font
        set-up already (TONEBIRD_E2E_PREFIXES), a copy of that: every module
        of the suite gets a fresh prefix of its own without booting Wine anew."""
        template = os.path.join(os.environ.get("TONEBIRD_E2E_PREFIXES", ""), self.fonts_name,
                                "prefix")
        if managed or not os.environ.get("TONEBIRD_E2E_PREFIXES") or \
                not os.path.exists(os.path.join(template, ".tonebird-ready")):
            return super().make_prefix(fresh, managed)
        prefix = self.env["WINEPREFIX"]
        if os.path.exists(prefix):
            self.run(["wineserver", "-k"], check=False)
            shutil.rmtree(prefix)
        # Wine's own programs and libraries are only read: linked, not copied.
        # The registry, which Wine writes, and our device are copies.
        shutil.copytree(template, prefix, symlinks=True, copy_function=_link_or_copy)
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

    # --- the program ---------------------------------------------------------

    def start(self, name, lang_env=None, relay=False, exe=None, channels="", trace=True,
              device=True, trace_winmm=False):
        """Starts a program (the piano unless exe) with our MIDI device behind
        the mapper, or with none (device=False), as every Windows user's machine
        has one; the trace has the relay's SetTimer and KillTimer where asked,
        winmm's calls where asked, and the channels given."""
        env = {}
        channels = (",+winmm" if trace_winmm else "") + (",+relay" if relay else "") + channels
        env["WINEDEBUG"] = "+timestamp" + channels if trace and channels else "-all"
        trace = os.path.join(self.workdir, name + ".trace")
        log = os.path.join(self.workdir, name + ".device.log")
        if os.path.exists(log):
            os.remove(log)
        if device:
            env.update(self.device_env(log))
        else:
            # No override: the mapper is Wine's own. Were our device loaded
            # all the same, its log would show it.
            env["TONEBIRD_DEVICE_LOG"] = windows_path(log)
        env.update(lang_env or {})  # last: a test may set the device's port itself
        return App(self, self.launch(exe or self.exe, env, trace), trace, log)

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
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                              timeout=30, stdout=subprocess.PIPE, text=True).stdout

    def _move(self, x, y):
        """The words that take the pointer to x, y and wait until it is there:
        none where it is there already, for which xdotool's --sync would wait
        15 s for a motion that never comes."""
        here = dict(line.split("=", 1) for line in
                    self.xdotool("getmouselocation", "--shell").split())
        if (int(here["X"]), int(here["Y"])) == (x, y):
            return []
        return ["mousemove", "--sync", x, y]

    def click(self, x, y):
        self.xdotool(*self._move(x, y), "click", 1)

    def click_control(self, control):
        self.click(control["x"] + control["w"] // 2, control["y"] + control["h"] // 2)

    def press(self, x, y):
        self.xdotool(*self._move(x, y), "mousedown", 1)

    def drag_to(self, x, y):
        move = self._move(x, y)
        if move:
            self.xdotool(*move)

    def release(self):
        self.xdotool("mouseup", 1)

    def key(self, name):
        self.xdotool("key", name)

    def screenshot(self, path, box=None):
        """Saves the screen (or box = (x, y, w, h) of it) as PNG; returns the image."""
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
