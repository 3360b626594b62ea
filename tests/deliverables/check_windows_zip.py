#!/usr/bin/env python3
"""Makes the Windows zip as make package does, and checks it:

    check_windows_zip.py MAKE_ZIPS AEX STRIP VERSION WORK_DIR

- it holds quorvel-VERSION-windows-x64/Quorvel.aex and README.txt, nothing else;
- README.txt has Windows line ends and names the hosts' plug-in folders;
- the .aex in it, stripped of its debug information, still passes check_aex.py.
"""

import os
import shutil
import subprocess
import sys
import zipfile


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    make_zips, aex, strip, version, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(
        [sys.executable, make_zips, "windows", "--version", version, "--module", aex,
         "--strip", strip, "--out", work],
        check=True,
    )
    top = "quorvel-%s-windows-x64/" % version
    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    with zipfile.ZipFile(os.path.join(work, top[:-1] + ".zip")) as z:
        names = sorted(z.namelist())
        check(names == [top + "Quorvel.aex", top + "README.txt"], "entries: %s" % names)
        readme = z.read(top + "README.txt")
        check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "CRLF line ends")
        check(b"MediaCore" in readme and b"Plug-ins" in readme, "names the plug-in folders")
        z.extract(top + "Quorvel.aex", work)
    shipped = os.path.join(work, top, "Quorvel.aex")
    check(os.path.getsize(shipped) < os.path.getsize(aex), "debug information dropped")
    checked = subprocess.run(
        [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_aex.py"),
         shipped]
    )
    check(checked.returncode == 0, "check_aex.py accepts the shipped .aex")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
