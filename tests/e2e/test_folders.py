"""The launcher's folders and files: what another user, or a link or fifo in
the way, makes of them. The real host is started and restarted by the
launcher's supervisor, recording to a WAV file."""
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from launcher.folders import FolderError, own_folder
from launcher.run import Log
from launcher.synth import Synth
from session import SOUND_WORK_DIR

NOBODY = 65534
BASE = os.path.join(SOUND_WORK_DIR, "folders")


def wait(condition, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end and not condition():
        time.sleep(0.05)
    return condition()


def link_port(synth):
    try:
        with open(synth.link_path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


class Folders(unittest.TestCase):

    def setUp(self):
        shutil.rmtree(BASE, ignore_errors=True)
        os.makedirs(BASE)
        self.said = []

    def synth(self, workdir):
        return Synth(workdir, wav=os.path.join(workdir, "synth.wav"), say=self.said.append)

    def kill(self, synth):
        proc, port = synth.proc, synth.port
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        return port

    def test_a_folder_that_is_not_the_users_alone_is_refused_in_one_line(self):
        elsewhere = os.path.join(BASE, "elsewhere")
        os.makedirs(elsewhere, mode=0o700)

        def others(path):
            os.mkdir(path)
            os.chown(path, NOBODY, NOBODY)

        def open_to_all(path):
            os.mkdir(path)
            os.chmod(path, 0o777)

        def a_link(path):
            os.symlink(elsewhere, path)

        def a_fifo(path):
            os.mkfifo(path)

        cases = [("another user's", others, "another user's (uid %d)" % NOBODY),
                 ("writable by all", open_to_all, "other users can write in it"),
                 ("a link to a folder of the user's", a_link, "it is a link"),
                 ("a fifo", a_fifo, "it is not a folder")]
        for what, make, why in cases:
            with self.subTest(what):
                if make is others and os.getuid() != 0:
                    continue  # only root can give a folder to another user here
                workdir = os.path.join(BASE, what.replace(" ", "-").replace("'", ""))
                make(workdir)
                synth = self.synth(workdir)
                with self.assertRaises(FolderError) as raised:
                    synth.start()
                line = str(raised.exception)
                self.assertIn(why, line)
                self.assertNotIn("\n", line)
                self.assertIsNone(synth.proc, "a host was started")
                self.assertEqual([], os.listdir(elsewhere), "written through the link")
                if os.path.isdir(workdir) and not os.path.islink(workdir):
                    self.assertEqual([], os.listdir(workdir))

    def test_the_folders_that_it_makes_and_its_own_log_are_the_users_alone(self):
        folder = own_folder(os.path.join(BASE, "made", "tonebird"))
        self.assertEqual(0o700, os.stat(folder).st_mode & 0o777)
        older = os.path.join(BASE, "older")
        os.mkdir(older, 0o755)  # as an older launcher left it: the user's, others read it
        own_folder(older)
        self.assertEqual(0o700, os.stat(older).st_mode & 0o777)
        log = Log(os.path.join(folder, "tonebird.log"))
        log.file.write("a line\n")
        log.file.close()
        self.assertEqual(0o600, os.stat(log.path).st_mode & 0o777)

    def test_what_is_in_the_way_of_a_restart_is_refused_and_the_supervisor_goes_on(self):
        # Each made in the host's own folder while it runs, then the host
        # killed: the launcher starts it again or gives up, saying why, and
        # writes through no link.
        victim = os.path.join(BASE, "victim")

        def link_new_is_a_folder(synth):
            os.mkdir(synth.link_path + ".new")

        def log_is_a_link(synth):
            os.unlink(synth.log_path)
            os.symlink(victim, synth.log_path)

        def log_is_a_fifo(synth):
            os.unlink(synth.log_path)
            os.mkfifo(synth.log_path)

        def wav_is_a_link(synth):
            os.unlink(synth.wav)
            os.symlink(victim, synth.wav)

        # What is in the way, and what the supervisor says of it where it gives up.
        cases = [("link.new a folder", link_new_is_a_folder, None),
                 ("the log a link", log_is_a_link, "not a plain file"),
                 ("the log a fifo", log_is_a_fifo, "not a plain file"),
                 ("the recording a link", wav_is_a_link, "cannot write the recording")]
        for what, make, why in cases:
            with self.subTest(what):
                with open(victim, "wb") as f:
                    f.write(b"the user's own file\n")
                workdir = os.path.join(BASE, what.replace(" ", "-"))
                synth = self.synth(workdir).start()
                self.addCleanup(synth.stop)
                make(synth)
                port = self.kill(synth)
                # The link file goes as soon as the host has.
                self.assertTrue(wait(lambda: link_port(synth) != port, 2.0), "a stale port")
                if why is None:
                    self.assertTrue(wait(lambda: synth.restarts() >= 1 and link_port(synth)
                                         not in (None, port)), "not started again")
                    self.assertEqual(synth.port, link_port(synth))
                    # Its parent-death signal is not the restart thread's:
                    # the host lives on.
                    with self.assertRaises(subprocess.TimeoutExpired):
                        synth.proc.wait(1.0)
                else:
                    self.assertTrue(wait(lambda: synth.gave_up is not None), "no end to it")
                    self.assertTrue(any(why in line for line in self.said), self.said)
                    self.assertIsNone(link_port(synth))
                self.assertTrue(synth._supervisor.is_alive() or synth.gave_up is not None)
                with open(victim, "rb") as f:
                    self.assertEqual(b"the user's own file\n", f.read(), "written through")
                synth.stop()

    def test_a_link_file_that_cannot_be_written_is_said_once_and_tried_again(self):
        synth = self.synth(os.path.join(BASE, "link-a-folder")).start()
        self.addCleanup(synth.stop)
        os.unlink(synth.link_path)
        os.mkdir(synth.link_path)  # in the way of the restart's link file
        port = self.kill(synth)
        self.assertTrue(wait(lambda: synth.restarts() >= 1))
        self.assertTrue(wait(lambda: any("cannot write the link file" in line
                                         for line in self.said)), self.said)
        self.assertIsNone(synth.proc.poll(), "the new host did not live")
        self.assertEqual(port, synth.port, "a port made known that no link file names")
        os.rmdir(synth.link_path)
        self.assertTrue(wait(lambda: synth.port != port and link_port(synth) == synth.port, 5.0),
                        "not tried again")
        self.assertEqual(1, sum("cannot write the link file" in line for line in self.said))
        self.assertTrue(synth._supervisor.is_alive())

    def test_a_host_started_from_a_thread_that_ends_lives_on(self):
        synth = self.synth(os.path.join(BASE, "thread"))
        self.addCleanup(synth.stop)
        starter = threading.Thread(target=synth.start)
        starter.start()
        starter.join(30)
        self.assertIsNotNone(synth.proc)
        with self.assertRaises(subprocess.TimeoutExpired):
            synth.proc.wait(1.0)  # no SIGTERM when its starter ended


if __name__ == "__main__":
    unittest.main()
