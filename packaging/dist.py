"""`make dist`: the Windows download and the Debian package, and their SHA256SUMS.

    dist.py ROOT BUILD

BUILD holds the builds that `make build` leaves (win/ and linux/); the
artifacts go to BUILD/dist. The same commit gives the same bytes: every file's
time is SOURCE_DATE_EPOCH (the commit's, from the Makefile), its mode is set
here, whatever the umask, and archives list their files in name order.
"""
import email.utils
import gzip
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "org.tonebird.Tonebird"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def put(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
    os.chmod(path, mode)


def copy(source, path, mode=0o644):
    with open(source, "rb") as f:
        put(path, f.read(), mode)


def gzipped(data):
    """gzip -n: no name and no time in the header."""
    return gzip.compress(data.encode("utf-8") if isinstance(data, str) else data, 9, mtime=0)


def settle(tree, epoch):
    """Every folder 0755 and every entry's time the epoch, links included."""
    for folder, dirs, files in os.walk(tree):
        for name in dirs:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, 0o755)
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (epoch, epoch), follow_symlinks=False)
    os.chmod(tree, 0o755)
    os.utime(tree, (epoch, epoch))


def windows_zip(root, build, version, epoch, out):
    """Tonebird-VERSION-windows-x86_64.zip: one folder with the program, the
    READMEs and the documents that they link to, the licence and the notices
    of the runtime that the exe carries."""
    folder = "Tonebird-%s" % version
    files = {
        "tonebird.exe": os.path.join(build, "win", "tonebird.exe"),
        "README.md": os.path.join(root, "README.md"),
        "README.ja.md": os.path.join(root, "README.ja.md"),
        "CONTRIBUTING.md": os.path.join(root, "CONTRIBUTING.md"),
        "LICENSE.txt": os.path.join(root, "LICENSE"),
        "NOTICES.txt": os.path.join(HERE, "NOTICES.txt"),
    }
    for name in os.listdir(os.path.join(root, "docs")):
        files["docs/" + name] = os.path.join(root, "docs", name)
    path = os.path.join(out, "%s-windows-x86_64.zip" % folder)
    when = time.gmtime(max(epoch, 315532800))[:6]  # zip's times begin in 1980
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(files):
            info = zipfile.ZipInfo("%s/%s" % (folder, name), when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below holds
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            with open(files[name], "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    return path


def shlibs_depends(stage, binary):
    """The libraries' packages that the binary needs, as dpkg-shlibdeps finds them."""
    work = os.path.join(os.path.dirname(stage), "shlibdeps")
    put(os.path.join(work, "debian", "control"),
        "Source: tonebird\n\nPackage: tonebird\nArchitecture: amd64\n")
    out = subprocess.run(["dpkg-shlibdeps", "-O", "-e" + os.path.abspath(binary)], cwd=work,
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1].strip()
    raise RuntimeError("dpkg-shlibdeps found no libraries for %s" % binary)


def changelog(version, epoch):
    return ("tonebird (%s) unstable; urgency=medium\n\n"
            "  * Tonebird %s.\n\n"
            " -- The Tonebird developers <tonebird@example.org>  %s\n"
            % (version, version, email.utils.formatdate(epoch, usegmt=False)
               .replace("-0000", "+0000")))


def debian_package(root, build, version, epoch, out):
    """tonebird_VERSION_amd64.deb: the program, its device, host and launcher
    in /usr/lib/tonebird, the command, the menu entry, icons, metainfo, manual
    and copyright."""
    stage = os.path.join(build, "dist", "deb", "tonebird")
    if os.path.exists(stage):
        shutil.rmtree(stage)
    lib = os.path.join(stage, "usr", "lib", "tonebird")
    share = os.path.join(stage, "usr", "share")
    copy(os.path.join(build, "win", "tonebird.exe"), os.path.join(lib, "tonebird.exe"))
    copy(os.path.join(build, "win", "device", "midimap.dll"),
         os.path.join(lib, "device", "midimap.dll"))
    synth = os.path.join(lib, "tonebird-synth")
    copy(os.path.join(build, "linux", "tonebird-synth"), synth, 0o755)
    # As dh_strip does.
    subprocess.run(["strip", "--remove-section=.comment", "--remove-section=.note",
                    "--strip-unneeded", synth], check=True)
    copy(os.path.join(root, "VERSION"), os.path.join(lib, "VERSION"))
    for name in sorted(os.listdir(os.path.join(root, "launcher"))):
        if name.endswith(".py"):
            copy(os.path.join(root, "launcher", name), os.path.join(lib, "launcher", name))
    copy(os.path.join(HERE, "tonebird"), os.path.join(stage, "usr", "bin", "tonebird"), 0o755)

    date = time.strftime("%Y-%m-%d", time.gmtime(epoch))
    copy(os.path.join(HERE, APP_ID + ".desktop"),
         os.path.join(share, "applications", APP_ID + ".desktop"))
    put(os.path.join(share, "metainfo", APP_ID + ".metainfo.xml"),
        read(os.path.join(HERE, APP_ID + ".metainfo.xml"))
        .replace("@VERSION@", version).replace("@DATE@", date))
    svg = os.path.join(root, "resources", "art", "tonebird.svg")
    icons = os.path.join(share, "icons", "hicolor")
    copy(svg, os.path.join(icons, "scalable", "apps", APP_ID + ".svg"))
    for size in ICON_SIZES:
        png = os.path.join(icons, "%dx%d" % (size, size), "apps", APP_ID + ".png")
        os.makedirs(os.path.dirname(png))
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, svg],
                       check=True)
        os.chmod(png, 0o644)
    put(os.path.join(share, "man", "man1", "tonebird.1.gz"),
        gzipped(read(os.path.join(HERE, "tonebird.1")).replace("@VERSION@", version)))
    doc = os.path.join(share, "doc", "tonebird")
    copy(os.path.join(HERE, "copyright"), os.path.join(doc, "copyright"))
    put(os.path.join(doc, "changelog.gz"), gzipped(changelog(version, epoch)))

    files, size = [], 0
    for folder, dirs, names in os.walk(stage):
        dirs.sort()
        size += 1
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                files.append(os.path.relpath(path, stage))
                size += (os.path.getsize(path) + 1023) // 1024
    sums = ""
    for name in sorted(files):
        with open(os.path.join(stage, name), "rb") as f:
            sums += "%s  %s\n" % (hashlib.md5(f.read()).hexdigest(), name)
    put(os.path.join(stage, "DEBIAN", "md5sums"), sums)
    put(os.path.join(stage, "DEBIAN", "control"),
        read(os.path.join(HERE, "control")).replace("@VERSION@", version)
        .replace("@SIZE@", str(size)).replace("@SHLIBS@", shlibs_depends(stage, synth)))
    settle(stage, epoch)
    path = os.path.join(out, "tonebird_%s_amd64.deb" % version)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, path],
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
    return path


def main(root, build):
    version = read(os.path.join(root, "VERSION")).strip()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    out = os.path.join(build, "dist")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        if name.endswith((".zip", ".deb")) or name == "SHA256SUMS":
            os.remove(os.path.join(out, name))
    artifacts = [windows_zip(root, build, version, epoch, out),
                 debian_package(root, build, version, epoch, out)]
    sums = ""
    for path in artifacts:
        with open(path, "rb") as f:
            sums += "%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), os.path.basename(path))
    put(os.path.join(out, "SHA256SUMS"), sums)
    for path in artifacts:
        print("%s (%d bytes)" % (path, os.path.getsize(path)))
    print(sums, end="")


if __name__ == "__main__":
    main(*sys.argv[1:])
