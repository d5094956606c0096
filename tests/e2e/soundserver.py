"""Sound servers of the tests' own, PulseAudio and PipeWire (with WirePlumber
and its PulseAudio service): their runtime, state and home folders in the work
folder, one null sink and its monitor recorded by parec; no user's set-up and
no sound card is touched."""
import os
import pwd
import signal
import subprocess
import time

from launcher.synth import now_ms

CONFIG = """load-module module-native-protocol-unix socket=%(socket)s auth-anonymous=1
load-module module-null-sink sink_name=tonebird_test rate=44100
set-default-sink tonebird_test
"""


def can_be_realtime():
    return subprocess.run(["chrt", "-f", "30", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class PulseServer:
    """user: the uid to run it as, with its folders that user's (the caller's
    where None); its socket takes anonymous clients, the tests' recorder too."""

    def __init__(self, workdir, user=None):
        self.workdir = os.path.abspath(workdir)
        self.user = user
        self.socket = os.path.join(self.workdir, "runtime", "native")
        self.config = os.path.join(self.workdir, "default.pa")
        self.proc = None
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": os.path.join(self.workdir, "home"),
                    "XDG_RUNTIME_DIR": os.path.join(self.workdir, "runtime"),
                    "PULSE_RUNTIME_PATH": os.path.join(self.workdir, "runtime"),
                    "PULSE_STATE_PATH": os.path.join(self.workdir, "state"),
                    "PULSE_SERVER": "unix:" + self.socket}
        for name in ("home", "runtime", "state"):
            os.makedirs(os.path.join(self.workdir, name), exist_ok=True)
            if user is not None:
                os.chown(os.path.join(self.workdir, name), user, pwd.getpwuid(user).pw_gid)
        with open(self.config, "w") as f:
            f.write(CONFIG % {"socket": self.socket})

    def start(self, timeout=15.0):
        log = open(os.path.join(self.workdir, "pulseaudio.log"), "a")
        # Realtime where the system grants it, as a desktop's rtkit grants it.
        first = ["chrt", "-r", "25"] if can_be_realtime() and self.user is None else []
        as_user = {} if self.user is None else {
            "user": self.user, "group": pwd.getpwuid(self.user).pw_gid, "extra_groups": []}
        self.proc = subprocess.Popen(
            first + ["pulseaudio", "-n", "-F", self.config, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", "--realtime=yes", "--high-priority=yes"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, **as_user)
        log.close()
        _wait_answer(self.env, timeout, "PulseAudio")
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def record(self, name, realtime=False, sink="tonebird_test", latency_ms=10, latency=None):
        """latency_ms: how much the recorder may fall behind before it loses
        samples (latency: PipeWire's, where a recorder holds the graph's cycle)."""
        return Capture(self, os.path.join(self.workdir, name + ".wav"), realtime,
                       ["parec", "-d", sink + ".monitor", "--file-format=wav", "--rate=44100",
                        "--channels=2", "--format=s16le", "--latency-msec=%d" % latency_ms])

    def pids(self):
        """The server's processes."""
        return (self.proc.pid,)

    def core_pid(self):
        """The process whose stop stalls every stream of the server."""
        return self.proc.pid

    def add_sink(self, name):
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=" + name],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def choose_sink(self, name):
        """As the user chooses another output in the desktop's settings."""
        subprocess.run(["pactl", "set-default-sink", name], env=self.env, check=True)


def _wait_answer(env, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.1)
    raise RuntimeError("%s did not answer" % what)


class PipeWireServer(PulseServer):
    """PipeWire as a desktop runs it: the server, WirePlumber on a session bus
    of its own, and the PulseAudio service, with a null sink as the default."""

    def __init__(self, workdir):
        super().__init__(workdir)  # its PulseAudio service's socket where PulseAudio's would be
        self.env.update({"XDG_STATE_HOME": os.path.join(self.workdir, "state"),
                         "XDG_CONFIG_HOME": os.path.join(self.workdir, "home", ".config")})
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.procs = []

    def start(self, timeout=15.0):
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1", "--nopidfile"], env=self.env,
                             stdout=subprocess.PIPE, check=True, text=True).stdout.split()
        self.bus_pid = int(bus[1])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        log = open(os.path.join(self.workdir, "pipewire.log"), "a")
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            self.procs.append(subprocess.Popen([program], env=self.env, stdin=subprocess.DEVNULL,
                                               stdout=log, stderr=log))
            time.sleep(0.3)
        log.close()
        try:
            _wait_answer(self.env, timeout, "PipeWire's PulseAudio service")
            for command in (["load-module", "module-null-sink", "sink_name=tonebird_test"],
                            ["set-default-sink", "tonebird_test"]):
                subprocess.run(["pactl"] + command, env=self.env, check=True,
                               stdout=subprocess.DEVNULL)
        except (RuntimeError, subprocess.CalledProcessError):
            self.stop()  # nothing of it left running
            raise
        return self

    def record(self, name, realtime=False, sink="tonebird_test", latency_ms=10, latency=None):
        """latency: the recorder's node latency in samples, where it must hold
        the graph to no shorter cycle; latency_ms otherwise."""
        # PipeWire's own recorder: its PulseAudio service's loses samples now
        # and then, which moves what follows in the recording.
        return Capture(self, os.path.join(self.workdir, name + ".wav"), realtime,
                       ["pw-record", "--target", sink, "-P", "{ stream.capture.sink = true }",
                        "--rate", "48000", "--channels", "2", "--format", "s16",
                        "--latency", latency or "%dms" % latency_ms])

    def pids(self):
        return tuple(proc.pid for proc in self.procs)

    def core_pid(self):
        return self.procs[0].pid  # the graph and its driver: not its PulseAudio service

    def stop(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = []
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus_pid = None


class Capture:
    """A null sink's monitor, recorded to a WAV file until stopped."""

    def __init__(self, server, path, realtime, argv):
        self.path = path
        # A recorder that busy processes cannot starve, where realtime is granted.
        first = ["chrt", "-f", "30"] if realtime and can_be_realtime() else []
        self.proc = subprocess.Popen(
            first + argv + [path], env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started_ms = now_ms()  # near enough: align() finds the first note
        # Recording once samples arrive: a fraction of a second of them.
        end = time.time() + 10
        while time.time() < end and (not os.path.exists(path) or os.path.getsize(path) < 44100):
            time.sleep(0.05)

    def stop(self, lag_s=3.0):
        # The null sink's monitor delivers its samples a second or two late.
        time.sleep(lag_s)
        self.proc.send_signal(signal.SIGINT)  # parec finishes the file's header
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.path
