"""Tonebird under Wine: a prefix set up for the piano's window, a display, and
the program started with our MIDI device behind the mapper.

The prefix maps the dialog's font to one with matching metrics, gives Tahoma a
link for the characters it lacks, as on Windows, keeps Wine's audio drivers
quiet, and holds the device (midimap.dll) that plays through the synthesizer
host.
"""
import os
import shutil
import signal
import subprocess
import time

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
%(more)s'''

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
WINE_FONTS = ["tahoma.ttf", "tahomabd.ttf", "marlett.ttf"]


def multi_string(text):
    return ",".join("%02x" % b for b in (text + "\0\0").encode("utf-16-le"))


def windows_path(path):
    """A Unix path as a program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def in_prefix(prefix):
    """The processes of this user that run in the Wine prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass  # another user's, or gone
    return found


class Wine:
    """One prefix in workdir, the program and its device from exe_dir (the
    device in a folder of its own, device/: it is named as the system's
    mapper), and the synthesizer host that the device plays through, if any."""

    # Registry lines that a kind of run adds to the prefix's own.
    MORE_REGISTRY = ""

    def __init__(self, workdir, exe_dir, fonts="linked"):
        self.workdir = os.path.abspath(workdir)
        self.exe_dir = os.path.abspath(exe_dir)
        self.exe = os.path.join(self.exe_dir, "tonebird.exe")
        self.device_dll = os.path.join(self.exe_dir, "device", "midimap.dll")
        self.synth = None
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
        """A virtual display of its own, for a machine without a desktop."""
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

    def x_window(self, title, timeout=30.0):
        """The X window of the top-level window of that title, once it is
        shown, or None."""
        end = time.time() + timeout
        while True:
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True).stdout
            for line in tree.splitlines():
                parts = line.split()
                if len(parts) > 1 and parts[1] == '"%s":' % title:
                    return parts[0]
            if time.time() > end:
                return None
            time.sleep(0.2)

    def screenshot_window(self, window, path):
        """Saves an X window as PNG, as the display shows it; whether it could."""
        return subprocess.run(["import", "-display", self.display, "-window", window, path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0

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
                "managed": "Y" if managed else "N",
                "more": self.MORE_REGISTRY})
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

    def run(self, argv, check=True, env=None, timeout=120):
        return subprocess.run(argv, env=env or self.env, check=check, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- the program ---------------------------------------------------------

    def device_env(self, log=None):
        """What a program needs to play through our device: the override, the
        device's log where one is wanted, and the synthesizer's port."""
        env = {"WINEDLLOVERRIDES": self.env["WINEDLLOVERRIDES"] + ";midimap=n"}
        if log:
            env["TONEBIRD_DEVICE_LOG"] = windows_path(log)
        if self.synth:
            env.update(self.synth.device_env())
        return env

    def launch(self, program, env, stderr_path):
        """Starts a Windows program in the prefix with env added; Wine's own
        messages go to stderr_path."""
        fd = os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW |
                     os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "w") as err:
            return subprocess.Popen(["wine", program], env=dict(self.env, **env),
                                    stdout=subprocess.DEVNULL, stderr=err, cwd=self.workdir)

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
        for pid in in_prefix(self.env["WINEPREFIX"]):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
