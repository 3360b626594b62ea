#!/usr/bin/env python3
"""Builds the Debian package from what the build installs:

    make_deb.py --cmake CMAKE --build BUILD --version VERSION --out DIR

installs BUILD (stripped, prefix /usr) into DIR/deb/debian/quorvel, adds what Debian
asks of every package (the copyright file, a compressed changelog and
manual pages, md5sums) and a control file whose Depends are computed by
dpkg-shlibdeps from every ELF file in the tree, then writes
DIR/quorvel_VERSION_ARCH.deb with dpkg-deb and prints its path. Whatever
the build's install() rules add goes in unchanged, with its libraries'
packages found the same way.
"""

import argparse
import email.utils
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "quorvel"
MAINTAINER = "Mirelkin <quorvel@mirelkin.example>"
DESCRIPTION = """\
analogue-video glitch effect: command, module, MLT, frei0r, GStreamer
 MK Quorvel interlaces each frame with an earlier one (Normal, Add or
 Screen), darkens scanlines, shifts red and blue apart, pixelates and
 jitters rows, at 8-bit, 16-bit and float.
 .
 This package holds the quorvel command, which renders video files and
 image sequences through the effect module's real entry points, the module
 it loads, the same effect as an MLT filter for melt, Kdenlive and Shotcut
 (with Kdenlive's effect description and Shotcut's filter panel), as a
 frei0r filter for FFmpeg, and as a GStreamer element for gst-launch-1.0,
 Pitivi and live pipelines."""


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def write_gzip(path, data):
    """gzip -9n: no name and no time in the header, so the bytes depend on
    the content only."""
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as f:
            f.write(data)


def files_under(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            yield os.path.join(folder, name)


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def release_date():
    """The changelog's date: SOURCE_DATE_EPOCH when set (reproducible
    builds), otherwise now."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return email.utils.formatdate(int(epoch) if epoch else time.time(), usegmt=False)


def add_debian_docs(root, version):
    doc = os.path.join(root, "usr/share/doc", PACKAGE)
    os.makedirs(doc, exist_ok=True)
    shutil.copyfile(os.path.join(HERE, "copyright"), os.path.join(doc, "copyright"))
    changelog = (
        "%s (%s) unstable; urgency=medium\n\n"
        "  * Release %s: see /usr/share/doc/%s/README.md.\n\n"
        " -- %s  %s\n" % (PACKAGE, version, version, PACKAGE, MAINTAINER, release_date())
    )
    write_gzip(os.path.join(doc, "changelog.gz"), changelog.encode("utf-8"))


def compress_manual_pages(root):
    man = os.path.join(root, "usr/share/man")
    for path in list(files_under(man)) if os.path.isdir(man) else []:
        if path.endswith(".gz"):
            continue
        with open(path, "rb") as f:
            write_gzip(path + ".gz", f.read())
        os.remove(path)


def normalise_modes(root):
    """Folders 0755, files 0755 or 0644 by their execute bit, whatever the
    umask of the install was."""
    for folder, dirs, names in os.walk(root):
        os.chmod(folder, 0o755)
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                executable = os.stat(path).st_mode & 0o111
                os.chmod(path, 0o755 if executable else 0o644)


def shlib_depends(work, root):
    """dpkg-shlibdeps over every ELF file: the packages of the libraries
    they link, with the versions their symbols need."""
    elves = [p for p in files_under(root) if not os.path.islink(p) and is_elf(p)]
    if not elves:
        sys.exit("make_deb.py: no ELF file in the install tree of the build")
    # dpkg-shlibdeps reads the package's name from a debian/control.
    with open(os.path.join(work, "debian/control"), "w") as f:
        f.write("Source: %s\n\nPackage: %s\nArchitecture: any\n" % (PACKAGE, PACKAGE))
    out = run(
        ["dpkg-shlibdeps", "-O"] + ["-e" + os.path.relpath(p, work) for p in elves],
        cwd=work,
        stdout=subprocess.PIPE,
        text=True,
    ).stdout
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line[len("shlibs:Depends=") :]
    sys.exit("make_deb.py: dpkg-shlibdeps gave no dependencies")


def installed_size(root):
    """In KiB, as dpkg-gencontrol counts it: each file rounded up, plus one
    for each folder and link."""
    total = 0
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs.remove("DEBIAN")
        total += len(dirs)
        for name in names:
            path = os.path.join(folder, name)
            total += 1 if os.path.islink(path) else (os.path.getsize(path) + 1023) // 1024
    return total


def write_control(root, version, arch, depends):
    debian = os.path.join(root, "DEBIAN")
    sums = []
    for path in files_under(root):
        if not os.path.islink(path) and not path.startswith(debian + os.sep):
            with open(path, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
            sums.append("%s  %s\n" % (digest, os.path.relpath(path, root)))
    control = (
        "Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: %s\n"
        "Installed-Size: %d\nDepends: %s\n"
        # quorvel sheet draws its captions in DejaVu Sans.
        "Recommends: fonts-dejavu-core\nSection: video\nPriority: optional\n"
        "Description: %s\n"
        % (PACKAGE, version, arch, MAINTAINER, installed_size(root), depends, DESCRIPTION)
    )
    with open(os.path.join(debian, "control"), "w") as f:
        f.write(control)
    with open(os.path.join(debian, "md5sums"), "w") as f:
        f.write("".join(sums))
    for name in ("control", "md5sums"):
        os.chmod(os.path.join(debian, name), 0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    out = os.path.abspath(args.out)
    work = os.path.join(out, "deb")
    # Where debhelper would stage it, which is where dpkg-shlibdeps expects
    # the files it reads.
    root = os.path.join(work, "debian", PACKAGE)
    shutil.rmtree(work, ignore_errors=True)
    # dpkg-shlibdeps takes the folder holding DEBIAN/ as the package's tree.
    os.makedirs(os.path.join(root, "DEBIAN"))
    env = dict(os.environ, DESTDIR=root)
    run(
        [args.cmake, "--install", args.build, "--prefix", "/usr", "--strip"],
        env=env,
        stdout=subprocess.DEVNULL,
    )
    add_debian_docs(root, args.version)
    compress_manual_pages(root)
    normalise_modes(root)
    arch = run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True).stdout.strip()
    write_control(root, args.version, arch, shlib_depends(work, root))

    deb = os.path.join(out, "%s_%s_%s.deb" % (PACKAGE, args.version, arch))
    run(["dpkg-deb", "--root-owner-group", "--build", root, deb], stdout=subprocess.DEVNULL)
    print(deb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
