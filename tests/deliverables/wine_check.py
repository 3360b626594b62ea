#!/usr/bin/env python3
"""Runs the Windows build under Wine, headless, in a Wine prefix of its own.

    wine_check.py --prefix DIR program TEST.exe
        runs one test program (GoogleTest) beside Quorvel.aex; its exit code
        is the result.

    wine_check.py --prefix DIR render --windows quorvel.exe --linux quorvel --work DIR
        renders the same generated clip with the Windows command (loading
        Quorvel.aex under Wine) and the Linux command (loading Quorvel.so) at
        8-bit, 16-bit and float, and compares every frame byte for byte.

If Wine is missing or cannot start, this fails: a Windows check that did not
run has not passed.
"""

import argparse
import fcntl
import filecmp
import os
import shutil
import subprocess
import sys

# One short clip with motion, so the delayed frame differs from the current one.
CLIP = "builtin:demo@64x36"
FRAMES = "0-4"
FRAME_COUNT = 5
DEPTHS = ("8", "16", "32")
# Each depth renders twice: the default controls through the SmartFX commands,
# and through the classic render command with every pass doing visible work
# (Screen blend, wide shift, coarse blocks, jitter from a fixed seed).
SETTINGS = {
    "smart": ["--protocol", "smart"],
    "classic": [
        "--protocol", "classic", "--blend", "screen", "--rgb-shift", "4.5",
        "--pixel-size", "3", "--vertical-jitter", "6.5", "--seed", "305419896",
    ],
}


class WineError(Exception):
    pass


def wine_env(prefix):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # nothing here opens a window
    env.pop("WAYLAND_DISPLAY", None)
    env.update(
        {
            "WINEPREFIX": prefix,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko: the prefix is made without asking to download them.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
    )
    return env


def wine_command():
    for name in ("wine", "wine64"):
        path = shutil.which(name)
        if path:
            return path
    raise WineError("Wine is not installed (apt-get install wine wine64)")


def ensure_prefix(prefix):
    """Makes the prefix once; concurrent checks wait for the first to finish."""
    wine = wine_command()
    os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = os.path.join(prefix, ".quorvel-ready")
        if os.path.exists(marker):
            return wine
        shutil.rmtree(prefix, ignore_errors=True)
        try:
            result = subprocess.run(
                [wine, "cmd", "/c", "echo", "wine-started"],
                env=wine_env(prefix),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=300,
            )
        except subprocess.TimeoutExpired:
            raise WineError("Wine did not start within 300 s")
        out = result.stdout.decode(errors="replace")
        if result.returncode != 0 or "wine-started" not in out:
            raise WineError(
                "Wine could not start (exit %d):\n%s%s"
                % (result.returncode, out, result.stderr.decode(errors="replace"))
            )
        open(marker, "w").close()
    return wine


def run_program(prefix, exe, args, timeout):
    wine = ensure_prefix(prefix)
    exe = os.path.abspath(exe)
    # Started in its own folder, so the program finds Quorvel.aex beside it.
    return subprocess.run(
        [wine, exe] + args,
        cwd=os.path.dirname(exe),
        env=wine_env(prefix),
        stdin=subprocess.DEVNULL,
        timeout=timeout,
    ).returncode


def render(prefix, windows_quorvel, linux_quorvel, work):
    if not linux_quorvel or not os.access(linux_quorvel, os.X_OK):
        raise WineError(
            "no Linux quorvel to compare with at '%s': build the Linux tree first "
            "and configure this one with -DQUORVEL_LINUX_BUILD=<its folder>" % linux_quorvel
        )
    wine = ensure_prefix(prefix)
    sides = {
        "linux": ([linux_quorvel], None),
        "windows": ([wine, os.path.abspath(windows_quorvel)], wine_env(prefix)),
    }
    failures = 0
    for depth, setting in [(d, s) for d in DEPTHS for s in SETTINGS]:
        args = ["render", CLIP, "out.%04d.raw", "--depth", depth, "--frames", FRAMES, "--quiet"]
        args += SETTINGS[setting]
        label = "depth %s, %s" % (depth, setting)
        frames = {}
        for side, (command, env) in sides.items():
            folder = os.path.join(work, "%s-%s-%s" % (side, depth, setting))
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            result = subprocess.run(
                command + args, cwd=folder, env=env, stdin=subprocess.DEVNULL, timeout=600
            )
            if result.returncode != 0:
                raise WineError(
                    "%s render (%s) failed (exit %d): %s"
                    % (side, label, result.returncode, " ".join(args))
                )
            frames[side] = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
        names = [[os.path.basename(f) for f in frames[side]] for side in sides]
        if len(names[0]) != FRAME_COUNT or names[0] != names[1]:
            print("FAIL  %s: different frames written: %s" % (label, names))
            failures += 1
            continue
        differing = [
            os.path.basename(a)
            for a, b in zip(frames["linux"], frames["windows"])
            if os.path.getsize(a) == 0 or not filecmp.cmp(a, b, shallow=False)
        ]
        if differing:
            print("FAIL  %s: frames differ between Linux and Windows: %s" % (label, differing))
            failures += 1
        else:
            size = os.path.getsize(frames["linux"][0])
            print("ok    %s: %d frames of %d bytes identical" % (label, FRAME_COUNT, size))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True, help="Wine prefix folder (made on first use)")
    sub = parser.add_subparsers(dest="mode", required=True)
    program = sub.add_parser("program")
    program.add_argument("exe")
    rend = sub.add_parser("render")
    rend.add_argument("--windows", required=True, help="quorvel.exe")
    rend.add_argument("--linux", default="", help="quorvel of the Linux build")
    rend.add_argument("--work", required=True, help="folder for the frames")
    opts = parser.parse_args()
    opts.prefix = os.path.abspath(opts.prefix)  # Wine takes no relative prefix
    try:
        if opts.mode == "program":
            return run_program(opts.prefix, opts.exe, [], 900)
        return render(opts.prefix, opts.windows, opts.linux, opts.work)
    except (WineError, subprocess.TimeoutExpired, OSError) as e:
        print("FAIL  %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
