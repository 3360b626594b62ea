#!/usr/bin/env python3
"""Zips the deliverables for the hosts' own platforms:

    make_zips.py windows --version V --module Quorvel.aex --strip STRIP --out DIR
    make_zips.py macos --version V --resources RESOURCE_DIR --out DIR

windows: DIR/quorvel-V-windows-x64.zip, holding quorvel-V-windows-x64/
  Quorvel.aex (its debug information dropped with STRIP, the mingw-w64
  strip) and README.txt, which says where hosts look for plug-ins.
macos: DIR/quorvel-V-macos-bundle-files.zip, holding the bundle's files
  made on any machine (Info.plist, PkgInfo and Resources/Quorvel.rsrc from
  RESOURCE_DIR/macos, laid out as in Quorvel.plugin) and README.txt, which
  says how the executable is built on a Mac and where hosts look.

Each zip is written beside its name and renamed into place, and prints its
path.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write_zip(path, entries):
    """entries: (name in the zip, bytes). Every entry has one fixed date, so
    a zip's bytes depend on its content only."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)
    os.replace(partial, path)
    print(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def windows(args):
    top = "quorvel-%s-windows-x64" % args.version
    with tempfile.TemporaryDirectory() as scratch:
        aex = os.path.join(scratch, "Quorvel.aex")
        shutil.copyfile(args.module, aex)
        subprocess.run([args.strip, "--strip-debug", aex], check=True)
        module = read(aex)
    readme = read(os.path.join(HERE, "windows", "README.txt")).replace(b"\n", b"\r\n")
    write_zip(
        os.path.join(args.out, top + ".zip"),
        [(top + "/Quorvel.aex", module), (top + "/README.txt", readme)],
    )


def macos(args):
    top = "quorvel-%s-macos-bundle-files" % args.version
    contents = top + "/Quorvel.plugin/Contents/"
    files = os.path.join(args.resources, "macos")
    write_zip(
        os.path.join(args.out, top + ".zip"),
        [
            (contents + "Info.plist", read(os.path.join(files, "Info.plist"))),
            (contents + "PkgInfo", read(os.path.join(files, "PkgInfo"))),
            (contents + "Resources/Quorvel.rsrc", read(os.path.join(files, "Quorvel.rsrc"))),
            (top + "/README.txt", read(os.path.join(HERE, "macos", "README.txt"))),
        ],
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="platform", required=True)
    w = sub.add_parser("windows")
    w.add_argument("--module", required=True)
    w.add_argument("--strip", required=True)
    m = sub.add_parser("macos")
    m.add_argument("--resources", required=True)
    for p in (w, m):
        p.add_argument("--version", required=True)
        p.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.platform == "windows":
        if not os.path.isfile(args.module):
            sys.exit(
                "make_zips.py: no %s: build it first (make package builds it with mingw-w64)"
                % args.module
            )
        windows(args)
    else:
        macos(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
