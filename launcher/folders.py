"""The launcher's folders and files, the user's alone.

Every folder that the launcher writes in is its own: made here with 0700, or
found owned by the user and writable by nobody else (then made 0700), never
through a link. Every file in them is opened without following a link; a new
one is made exclusively, with 0600, and one that is added to must be a plain
file of the user's. What another user could have put there is refused in one
line, not written through.
"""
import errno
import os
import stat


class FolderError(RuntimeError):
    """A folder or file that the launcher will not use, and why, in one line."""


def own_folder(path):
    """Makes path (0700) where it is missing, or checks the one that is there;
    returns path. Its parents are made as makedirs makes them."""
    path = os.path.abspath(path)
    parent = os.path.dirname(path)
    os.makedirs(parent, exist_ok=True)
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    found = os.lstat(path)
    if stat.S_ISLNK(found.st_mode):
        raise FolderError("Tonebird will not use %s: it is a link, not a folder of its own" % path)
    if not stat.S_ISDIR(found.st_mode):
        raise FolderError("Tonebird will not use %s: it is not a folder" % path)
    if found.st_uid != os.getuid():
        raise FolderError("Tonebird will not use %s: it is another user's (uid %d)"
                          % (path, found.st_uid))
    if found.st_mode & 0o022:
        raise FolderError("Tonebird will not use %s: other users can write in it (mode %o)"
                          % (path, stat.S_IMODE(found.st_mode)))
    if stat.S_IMODE(found.st_mode) != 0o700:
        os.chmod(path, 0o700, follow_symlinks=False)
    return path


def _checked(fd, path):
    """fd, where it is a plain file of the user's; closed and refused otherwise."""
    found = os.fstat(fd)
    if not stat.S_ISREG(found.st_mode) or found.st_uid != os.getuid():
        os.close(fd)
        raise FolderError("Tonebird will not write to %s: it is not a plain file of the user's"
                          % path)
    if stat.S_IMODE(found.st_mode) != 0o600:
        os.fchmod(fd, 0o600)
    return fd


def new_file(path):
    """A file descriptor for writing a file made here, never one that was there."""
    return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                   0o600)


def append_file(path):
    """A file descriptor for adding to path, made where it is missing. A fifo
    or a link in its place is refused, not waited on or followed."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC |
                     os.O_NONBLOCK, 0o600)
    except OSError as e:
        if e.errno not in (errno.ELOOP, errno.ENXIO):  # a link; a fifo that nobody reads
            raise
        raise FolderError("Tonebird will not write to %s: it is not a plain file of the user's"
                          % path) from None
    fd = _checked(fd, path)
    os.set_blocking(fd, True)
    return fd


def replace_file(path):
    """A file descriptor for writing path afresh: a new file, put in place of
    whatever was there (the old one's name removed, not followed)."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except IsADirectoryError:
        raise FolderError("Tonebird will not write to %s: it is a folder" % path)
    return new_file(path)


def read_file(path):
    """A file object for reading path, where it is a plain file (a fifo in its
    place would keep the reader waiting); None where it is not there."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno == errno.ELOOP:
            return None
        raise
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")
