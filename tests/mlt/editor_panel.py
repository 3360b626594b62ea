#!/usr/bin/python3
"""Starts Shotcut on a project that uses the quorvel filter, opens the
effect's panel the way a user would (the Filters tab), and prints what the
editor then shows through its accessibility tree, one "role|name" line per
named item, so that a test can look for the effect and its controls.

Run on a display of its own inside a session bus of its own, with HOME,
TMPDIR and XDG_RUNTIME_DIR in a scratch folder, e.g.:
    xvfb-run -a dbus-run-session editor_panel.py shotcut /usr/bin/shotcut x.mlt
Every process it starts is stopped on every path. With --screenshot FILE
the screen is saved as PNG (through ffmpeg's x11grab), for the docs.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

START_SECONDS = 240  # an editor starts slowly on a busy machine
PANEL_SECONDS = 60


def log(*words):
    print(*words, file=sys.stderr, flush=True)


# ---- The accessibility tree, read by a fresh process each time: the
# library reads the applications once, when it connects. ----

def dump(application, press_role=None, press_name=None):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    app = None
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and (child.name or "").lower() == application:
            app = child
    if app is None:
        return 1
    pressed = press_role is None

    def walk(node, depth):
        nonlocal pressed
        if depth > 80:
            return
        try:
            name, role, count = node.name, node.getRoleName(), node.childCount
        except Exception:  # the tree changes while it is read
            return
        if not name:
            name = shown_text(node)
        if name:
            print(role + "|" + name.replace("\n", " "))
            if not pressed and role == press_role and name == press_name:
                pressed = press(node)  # else the next item of that name
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)
    return 0 if pressed else 2


def shown_text(node):
    """The text an unnamed item shows (a field's value)."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def press(node):
    """Clicks an item through its own action, else with the pointer at its
    centre."""
    import pyatspi

    try:
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
                return bool(action.doAction(i))
    except NotImplementedError:
        pass
    except Exception:  # no answer: the action opened something that waits
        return False
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        return False
    x, y = box.x + box.width // 2, box.y + box.height // 2
    return subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"]).returncode == 0


def read_items(application, press_role=None, press_name=None):
    """(status, the application's "role|name" lines) from a fresh process."""
    command = [sys.executable, __file__, "--dump", application]
    if press_role:
        command += ["--press", press_role, press_name]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, timeout=120)
    return done.returncode, done.stdout.splitlines()


def wait_for(what, test, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = test()
        if found:
            return found
        time.sleep(3)
    raise RuntimeError("timed out waiting for " + what)


def window_shown(editor):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", editor],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def accessibility_bus():
    """The accessibility bus's address, once its launcher answers."""
    done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                           "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if done.returncode != 0 or '"' not in done.stdout:
        return None
    return done.stdout.split('"')[1]


def registry_running(bus):
    """Whether the editor has registered, starting the accessibility
    registry. Asked without starting the registry: a Qt application does not
    register with one that a client started before it."""
    done = subprocess.run(["dbus-send", "--bus=" + bus, "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.atspi.Registry"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.returncode == 0 and "boolean true" in done.stdout


# What a user presses in each editor to see the panel of the effect on the
# project's clip, in order.
OPEN_PANEL = {
    "shotcut": [("page tab", "Filters")],
}

def run_editor(args):
    started = []
    try:
        command = [args.program]
        if args.editor == "shotcut":
            command.append("--noupgrade")
        command.append(args.project)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # Each in a process group of its own, stopped whole.
        with open("editor.log", "w") as editor_log:
            started.append(subprocess.Popen(command, env=env, stdout=editor_log,
                                            stderr=subprocess.STDOUT, start_new_session=True))
        wait_for(args.editor + "'s window", lambda: window_shown(args.editor), START_SECONDS)
        # The accessibility bus comes up once the editor runs: Qt turns
        # accessibility on reliably when the bus appears, but not always
        # when it finds one on starting. The launcher starts the bus and its
        # registry under it.
        started.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                         "--launch-immediately"], start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        bus = wait_for("the accessibility bus", accessibility_bus, START_SECONDS)
        wait_for(args.editor + " on the accessibility bus", lambda: registry_running(bus),
                 START_SECONDS)
        for role, name in OPEN_PANEL[args.editor]:
            wait_for(args.editor + "'s " + name,
                     lambda: read_items(args.editor, role, name)[0] == 0, START_SECONDS)
        expected = {"|" + e for e in args.expect}
        items = []

        def panel_shown():
            nonlocal items
            items = read_items(args.editor)[1]
            return all(any(i.endswith(e) for i in items) for e in expected)

        try:
            wait_for("the panel", panel_shown, PANEL_SECONDS)
            time.sleep(2)  # let it finish drawing
        except RuntimeError as e:
            log(e)
        if args.screenshot:
            # The whole screen to the editor, so its panels have room.
            subprocess.run(["xdotool", "search", "--onlyvisible", "--class", args.editor,
                            "windowmove", "%@", "0", "0",
                            "windowsize", "%@"] + args.screen.split("x"))
            time.sleep(3)
            subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", args.screen,
                            "-i", os.environ["DISPLAY"], "-frames:v", "1", "-y", args.screenshot])
        print("\n".join(items), flush=True)
        return 0
    finally:
        for p in reversed(started):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--dump":
        press_args = sys.argv[4:6] if len(sys.argv) >= 6 and sys.argv[3] == "--press" else []
        return dump(sys.argv[2], *press_args)
    parser = argparse.ArgumentParser()
    parser.add_argument("editor", choices=sorted(OPEN_PANEL))
    parser.add_argument("program")
    parser.add_argument("project")
    parser.add_argument("--expect", action="append", default=[],
                        help="a name the panel shows once loaded")
    parser.add_argument("--screenshot")
    parser.add_argument("--screen", default="1600x1000", help="the display's size")
    return run_editor(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
