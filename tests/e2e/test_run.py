"""`make run`'s launcher as a checkout runs it with no desktop: on a virtual
display of its own, recording, until Ctrl-C, which leaves nothing running."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

from launcher.wine import in_prefix
from session import WIN_DIR, WORK_DIR

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


class MakeRun(unittest.TestCase):
    def test_headless_run_until_ctrl_c(self):
        build = os.path.abspath(os.path.join(WORK_DIR, "make-run"))
        if os.path.exists(build):
            shutil.rmtree(build)
        os.makedirs(build)
        # A build folder as make build leaves it.
        os.symlink(os.path.abspath(WIN_DIR), os.path.join(build, "win"))
        os.symlink(os.path.dirname(os.path.abspath(os.environ.get(
            "TONEBIRD_SYNTH", os.path.join(ROOT, "build", "linux", "tonebird-synth")))),
            os.path.join(build, "linux"))
        env = dict(os.environ, TONEBIRD_SOUND="file")
        env.pop("DISPLAY", None)
        out_path = os.path.join(build, "run.out")
        with open(out_path, "w") as out:
            proc = subprocess.Popen([sys.executable, "-m", "launcher", "--checkout", build],
                                    env=env, cwd=ROOT, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)

        def said():
            with open(out_path, encoding="utf-8") as f:
                return f.read()
        end = time.time() + 180
        while "Press Ctrl-C to stop." not in said() and proc.poll() is None and \
                time.time() < end:
            time.sleep(0.2)
        self.assertIn("Press Ctrl-C to stop.", said())
        from PIL import Image
        with Image.open(os.path.join(build, "tonebird.png")) as shot:
            self.assertGreater(shot.size[0], 700, "the screenshot is the piano's window")
        prefix = os.path.join(build, "run", "prefix")
        self.assertTrue(in_prefix(prefix))

        proc.send_signal(signal.SIGINT)
        self.assertEqual(0, proc.wait(30), said())
        wav = os.path.join(build, "tonebird.wav")
        for line in ("Sound: no sound output here; recording to %s." % wav,
                     "Recorded: %s" % wav, "Tonebird has closed."):
            self.assertIn(line, said())
        with open(wav, "rb") as f:
            riff = struct.unpack("<4sI", f.read(8))
        self.assertEqual((b"RIFF", os.path.getsize(wav) - 8), riff, "the recording is complete")
        end = time.time() + 10
        while in_prefix(prefix) and time.time() < end:
            time.sleep(0.2)
        self.assertEqual([], in_prefix(prefix), "Wine's processes outlived the run")


if __name__ == "__main__":
    unittest.main()
