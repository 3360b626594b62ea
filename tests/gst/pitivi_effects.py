"""Prints the video effects Pitivi offers, one a line as its effects library
lists them: the element's name, a tab, and the name Pitivi shows. Run under a display (xvfb-run), with Pitivi's
own Python modules found the way its launcher finds them."""
import os
import re
import sys


def pitivi_python_dir(launcher):
    # The launcher names the folder of Pitivi's modules (LIBDIR/pitivi/python).
    with open(launcher, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"LIBDIR\s*=\s*['\"]([^'\"]+)['\"]", text)
    libdirs = [match.group(1)] if match else []
    libdirs += ["/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"]
    for libdir in libdirs:
        folder = os.path.join(libdir, "pitivi", "python")
        if os.path.isdir(os.path.join(folder, "pitivi")):
            return folder
    return None


def main():
    folder = pitivi_python_dir(sys.argv[1])
    if folder is None:
        print("no Pitivi modules found", file=sys.stderr)
        return 2
    sys.path.insert(0, folder)
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gst, Gtk
    Gst.init(None)
    Gtk.init(None)
    from pitivi.effects import EffectsManager
    manager = EffectsManager()
    for factory in manager.video_effects:
        name = factory.get_name()
        info = manager.get_info(name) if hasattr(manager, "get_info") else None
        human = getattr(info, "human_name", None) or factory.get_longname()
        print("%s\t%s" % (name, human))
    return 0


if __name__ == "__main__":
    sys.exit(main())
