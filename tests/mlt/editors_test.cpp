// Shotcut itself, headless on a display of its own, with the plug-in where
// it reads it (the panel beside its own filters, the module among MLT's):
// it lists the effect and shows its panel with every control.
//
// Shotcut is large and not part of the build's packages: this runs where it
// is installed (apt-get install shotcut xvfb xdotool at-spi2-core
// python3-pyatspi) and skips elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/mlt/mlt_support.h"

namespace {

using namespace mlt_tests;

// What the editor check needs besides the editor itself.
bool HarnessInstalled()
{
    for (const char* program : {"xvfb-run", "dbus-run-session", "dbus-send", "xdotool"}) {
        if (FindProgram(program).empty()) return false;
    }
    return fs::exists("/usr/libexec/at-spi-bus-launcher") &&
           std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") == 0;
}

// The names the effect's panel labels.
const std::vector<std::string> kPanelNames = {
    "MK Quorvel", "Frame Delay", "Blend Mode", "Pixel Size", "FPS Override",
    "RGB Shift", "Vertical Jitter", "Scanline Opacity", "Seed"};

class Editors : public MltClipTest {
protected:
    // Runs tests/mlt/editor_panel.py on `project` in `editor` (the program
    // at `program`), on its own display, session bus, home and temporary
    // folder; returns what the editor shows, "role|name" per line.
    std::vector<std::string> ShowPanel(const std::string& editor, const std::string& program,
                                       const std::string& project,
                                       const std::vector<std::string>& expect)
    {
        const fs::path home = dir.path() / "home", tmp = dir.path() / "tmp";
        fs::create_directories(home);
        fs::create_directories(tmp);
        std::string command = "env HOME=" + Quote(home.string()) + " TMPDIR=" +
                              Quote(tmp.string()) + " XDG_RUNTIME_DIR=" + Quote(tmp.string()) +
                              " " + MltEnv() +
                              "xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session "
                              "/usr/bin/python3 " +
                              Quote(EDITOR_PANEL_PY) + " " + editor + " " + Quote(program) + " " +
                              Quote(project);
        // MltEnv() hides the display from MLT; the editors get xvfb-run's.
        for (const std::string& name : expect) command += " --expect " + Quote(name);
        // Its own shell, so that what it prints goes to panel.txt and only
        // its messages to RunShell's log.
        command = "sh -c " + Quote(command + " > panel.txt");
        EXPECT_EQ(RunShell(dir.path(), command, 900), 0) << command << "\n" << Log(dir.path());
        std::ifstream in(dir / "panel.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static bool Shows(const std::vector<std::string>& items, const std::string& item)
    {
        for (const std::string& i : items) {
            if (i == item) return true;
        }
        return false;
    }
};

TEST_F(Editors, ShotcutListsTheFilterAndShowsItsPanel)
{
    const std::string shotcut = FindProgram("shotcut");
    if (shotcut.empty() || !HarnessInstalled()) GTEST_SKIP() << "Shotcut is not installed";

    // Shotcut reads its filters beside its program only: a copy of the
    // program with its data folder linked, and the panel among the filters.
    const fs::path installed = fs::canonical(shotcut).parent_path().parent_path() / "share" /
                               "shotcut";
    const fs::path root = dir.path() / "shotcut";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "shotcut" / "qml");
    fs::copy_file(fs::canonical(shotcut), root / "bin" / "shotcut");
    for (const fs::directory_entry& e : fs::directory_iterator(installed)) {
        if (e.path().filename() != "qml") {
            fs::create_symlink(e.path(), root / "share" / "shotcut" / e.path().filename());
        }
    }
    for (const fs::directory_entry& e : fs::directory_iterator(installed / "qml")) {
        if (e.path().filename() != "filters") {
            fs::create_symlink(e.path(), root / "share" / "shotcut" / "qml" / e.path().filename());
        }
    }
    LinkEntries(installed / "qml" / "filters", root / "share" / "shotcut" / "qml" / "filters",
                "quorvel");
    fs::create_symlink(SHOTCUT_PANEL_DIR, root / "share" / "shotcut" / "qml" / "filters" / "quorvel");

    // A clip with the filter on it, opened as Shotcut opens a file.
    std::ofstream(dir / "clip.mlt")
        << "<mlt><producer id=\"clip\"><property name=\"resource\">in.mkv</property>"
           "<filter mlt_service=\"quorvel\" frame_delay=\"5\" blend_mode=\"screen\" seed=\"7\"/>"
           "</producer></mlt>";
    const std::vector<std::string> items =
        ShowPanel("shotcut", (root / "bin" / "shotcut").string(), dir / "clip.mlt", kPanelNames);
    for (const std::string& name : kPanelNames) {
        EXPECT_TRUE(Shows(items, "label|" + name)) << name;
    }
    std::ifstream log(dir / "editor.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("added filter \"MK Quorvel\""), std::string::npos);
}

}  // namespace
