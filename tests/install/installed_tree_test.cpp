// `cmake --install build --prefix P`: every part where it belongs, nothing
// outside the prefix, and an installed quorvel that finds its own module and
// renders as the build tree's does, after the tree has been moved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/install/install_support.h"

namespace install_tests {
namespace {

TEST(InstalledTree, EveryPartLandsUnderThePrefix)
{
    ScratchDir dir;
    // Under a DESTDIR, whatever a rule put outside the prefix shows up
    // beside it instead of somewhere on this machine.
    const fs::path jail = dir.path() / "jail";
    const ShellResult r = Install(dir.path(), "/opt/quorvel", jail.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<std::string> files = FilesUnder(jail);
    for (const std::string& file : files) {
        EXPECT_EQ(file.rfind("opt/quorvel/", 0), 0u) << file << " is outside the prefix";
    }
    std::vector<std::string> expected = {
        "bin/quorvel",
        QUORVEL_INSTALL_MODULE_DIR "/Quorvel.so",
        "share/man/man1/quorvel.1",
        "share/bash-completion/completions/quorvel",
        "share/doc/quorvel/README.md",
        "share/quorvel/looks/tape-wobble.look",
    };
#if defined(QUORVEL_HAVE_FREI0R)
    expected.push_back("lib/frei0r-1/quorvel.so");
#endif
#if defined(QUORVEL_HAVE_MLT)
    for (const char* part : {QUORVEL_INSTALL_MLT_MODULE_DIR "/libmltquorvel.so",
                             QUORVEL_INSTALL_MLT_DATA_DIR "/quorvel/filter_quorvel.yml",
                             QUORVEL_INSTALL_KDENLIVE_EFFECTS_DIR "/quorvel.xml",
                             QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR "/quorvel/meta.qml",
                             QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR "/quorvel/ui.qml"}) {
        expected.push_back(part);
    }
#endif
#if defined(QUORVEL_HAVE_GST)
    expected.push_back(QUORVEL_INSTALL_GST_PLUGIN_DIR "/libgstquorvel.so");
#endif
    // The manual as in the sources, so the README's links hold.
    for (const std::string& doc : FilesUnder(fs::path(QUORVEL_SOURCE_DIR) / "docs")) {
        expected.push_back("share/doc/quorvel/docs/" + doc);
    }
    for (const std::string& part : expected) {
        EXPECT_NE(std::find(files.begin(), files.end(), "opt/quorvel/" + part), files.end())
            << part << " is not installed";
    }

    // No run path into the build tree: the installed programs load only
    // system libraries.
    for (const std::string& file : files) {
        const ShellResult dynamic =
            RunShellCommand(dir.path(), "readelf -d " + ShellQuote((jail / file).string()));
        if (dynamic.status != 0) continue;  // not an ELF file
        EXPECT_EQ(dynamic.out.find("PATH"), std::string::npos) << file << ":\n" << dynamic.out;
    }
}

TEST(InstalledTree, FindsItsModuleAndRendersAsTheBuildTreeAfterAMove)
{
    ScratchDir dir;
    const ShellResult r = Install(dir.path(), (dir.path() / "prefix").string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Moved after installing: nothing may depend on where it was put.
    const fs::path moved = dir.path() / "elsewhere" / "quorvel";
    fs::create_directories(moved.parent_path());
    fs::rename(dir.path() / "prefix", moved);

    const std::string quorvel = (moved / "bin" / "quorvel").string();
    EXPECT_EQ(ModuleLoaded(quorvel, dir.path()),
              (moved / QUORVEL_INSTALL_MODULE_DIR / "Quorvel.so").string());
    const ShellResult info = RunShellCommand(dir.path(), ShellQuote(quorvel) + " info");
    EXPECT_EQ(info.status, 0) << info.err;

    ExpectRendersAsTheBuildTree(quorvel, dir.path());
}

}  // namespace
}  // namespace install_tests
