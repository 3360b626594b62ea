#!/usr/bin/env python3
"""Renders the same generated clip with two builds of quorvel and compares
every frame byte for byte.

    render_compare.py --reference QUORVEL --candidate QUORVEL --work DIR
                      [--candidate-emulator "qemu-aarch64 -L /usr/aarch64-linux-gnu"]

The reference is the build machine's own x86-64 GCC build; the candidate is
another platform's or compiler's build (run through an emulator when it is
for another processor). Each loads the module built beside it. Both render
builtin:demo to .raw frames at 8-bit, 16-bit and float, through the SmartFX
commands and through the classic render command, with every pass doing work
that shows: an FPS Override that holds frames, a Frame Delay, a blend, the
scanline darkening, the channel shift, pixelate and the jitter from a fixed
seed. The frame is an odd size, so that vectorised row loops also run their
tails.

A missing build fails: a comparison that did not run has not passed.
"""

import argparse
import filecmp
import os
import shlex
import shutil
import subprocess
import sys

CLIP = "builtin:demo@67x37"
FRAMES = "0-7"
FRAME_COUNT = 8
DEPTHS = ("8", "16", "32")
# Every pass on in both protocols; each protocol with another blend and other
# amounts, so that together they take every blend mode's arithmetic.
SETTINGS = {
    "smart": [
        "--protocol", "smart", "--fps-override", "10", "--frame-delay", "2",
        "--blend", "screen", "--scanline-opacity", "37", "--rgb-shift", "4.5",
        "--pixel-size", "3", "--vertical-jitter", "6.5", "--seed", "305419896",
    ],
    "classic": [
        "--protocol", "classic", "--fps-override", "15", "--frame-delay", "3",
        "--blend", "add", "--scanline-opacity", "61", "--rgb-shift", "7.5",
        "--pixel-size", "2.5", "--vertical-jitter", "11", "--seed", "2718281828",
    ],
    "classic-normal": [
        "--protocol", "classic", "--fps-override", "8", "--frame-delay", "1",
        "--blend", "normal", "--scanline-opacity", "19", "--rgb-shift", "2",
        "--pixel-size", "4", "--vertical-jitter", "3", "--seed", "7",
    ],
}


class CompareError(Exception):
    pass


def render(command, args, folder, label):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    result = subprocess.run(
        command + args, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=600
    )
    if result.returncode != 0:
        raise CompareError(
            "%s failed (exit %d): %s\n%s"
            % (label, result.returncode, " ".join(command + args), result.stderr.decode(errors="replace"))
        )
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder))]


def compare(reference, candidate, emulator, work):
    for side, path in (("reference", reference), ("candidate", candidate)):
        if not path or not os.access(path, os.X_OK):
            raise CompareError(
                "no %s quorvel at '%s': build it first (make build, and the folder "
                "this build was configured with -DQUORVEL_REFERENCE_BUILD=<folder>)" % (side, path)
            )
    sides = {
        "reference": [os.path.abspath(reference)],
        "candidate": shlex.split(emulator) + [os.path.abspath(candidate)],
    }
    failures = 0
    for depth, setting in [(d, s) for d in DEPTHS for s in SETTINGS]:
        args = ["render", CLIP, "out.%04d.raw", "--depth", depth, "--frames", FRAMES, "--quiet"]
        args += SETTINGS[setting]
        label = "depth %s, %s" % (depth, setting)
        frames = {
            side: render(command, args, os.path.join(work, "%s-%s-%s" % (side, depth, setting)),
                         "%s render (%s)" % (side, label))
            for side, command in sides.items()
        }
        names = [[os.path.basename(f) for f in frames[side]] for side in sides]
        if len(names[0]) != FRAME_COUNT or names[0] != names[1]:
            print("FAIL  %s: different frames written: %s" % (label, names))
            failures += 1
            continue
        differing = [
            os.path.basename(a)
            for a, b in zip(frames["reference"], frames["candidate"])
            if os.path.getsize(a) == 0 or not filecmp.cmp(a, b, shallow=False)
        ]
        # Frames that all came out alike would say nothing about the passes
        # that move with time (the delay, the override's held frames, the jitter).
        distinct = len({open(f, "rb").read() for f in frames["reference"]})
        if differing:
            print("FAIL  %s: frames differ from the reference: %s" % (label, differing))
            failures += 1
        elif distinct < 2:
            print("FAIL  %s: every frame is the same; the clip shows no motion" % label)
            failures += 1
        else:
            size = os.path.getsize(frames["reference"][0])
            print("ok    %s: %d frames of %d bytes identical (%d distinct)"
                  % (label, FRAME_COUNT, size, distinct))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True, help="quorvel of the x86-64 GCC build")
    parser.add_argument("--candidate", required=True, help="quorvel of the build under test")
    parser.add_argument("--candidate-emulator", default="",
                        help="command line that runs the candidate (e.g. qemu-aarch64 -L ROOT)")
    parser.add_argument("--work", required=True, help="folder for the frames")
    opts = parser.parse_args()
    try:
        return compare(opts.reference, opts.candidate, opts.candidate_emulator, opts.work)
    except (CompareError, subprocess.TimeoutExpired, OSError) as e:
        print("FAIL  %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
