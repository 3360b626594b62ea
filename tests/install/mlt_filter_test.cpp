// The MLT filter as installed: under a prefix, libmltquorvel.so in MLT's
// module folder and its description in MLT's data folder, laid out as the
// installed MLT has them, so melt loads it from there and renders what the
// build tree's filter renders; Kdenlive's effect description and Shotcut's
// panel where those editors read them, as in the sources. The package puts
// them in the very folders Debian's MLT reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/mlt_folders.h"
#include "tests/install/install_support.h"

namespace install_tests {
namespace {

// MLT's own modules and data with the filter's files of one tree beside
// them (MLT reads one folder of each), and melt run with them.
class MeltWith {
public:
    MeltWith(const fs::path& folder, const fs::path& module, const fs::path& description)
        : folder_(folder)
    {
        qtest::MakeMltFolders(MLT_MODULE_DIR, MLT_DATA_DIR, folder / "modules", folder / "data",
                              module, description);
    }

    ShellResult Run(const fs::path& in, const std::string& args) const
    {
        return RunShellCommand(in, "env -u DISPLAY MLT_REPOSITORY=" +
                                       ShellQuote((folder_ / "modules").string()) +
                                       " MLT_DATA=" + ShellQuote((folder_ / "data").string()) +
                                       " " + ShellQuote(MELT_EXE) + " " + args);
    }

    // Eight frames of a small test picture through the filter with every
    // control away from its default, as raw RGBA.
    std::string Render(const fs::path& in) const
    {
        const ShellResult r = Run(
            in, "-silent clip.mkv -filter quorvel frame_delay=2 blend_mode=screen pixel_size=2"
                " fps_override=12 rgb_shift=6 vertical_jitter=3 scanline_opacity=40 seed=7"
                " -consumer avformat:out.rgba f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1"
                " real_time=-2");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string bytes = ReadText(in / "out.rgba");
        fs::remove(in / "out.rgba");
        return bytes;
    }

private:
    fs::path folder_;
};

TEST(InstalledMltFilter, MeltLoadsItFromThePrefixAndRendersAsTheBuildTree)
{
    ScratchDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const ShellResult r = Install(dir.path(), prefix.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const MeltWith installed(dir.path() / "installed",
                             prefix / QUORVEL_INSTALL_MLT_MODULE_DIR / "libmltquorvel.so",
                             prefix / QUORVEL_INSTALL_MLT_DATA_DIR / "quorvel/filter_quorvel.yml");
    const ShellResult query = installed.Run(dir.path(), "-query filter=quorvel");
    EXPECT_EQ(query.status, 0) << query.err;
    for (const char* id : {"identifier: quorvel", "identifier: frame_delay", "identifier: seed"}) {
        EXPECT_NE(query.out.find(id), std::string::npos) << id << " not in\n" << query.out;
    }

    const ShellResult clip = RunShellCommand(
        dir.path(), ShellQuote(FFMPEG_EXE) +
                        " -v error -f lavfi -i testsrc2=size=64x36:rate=25 -frames:v 8"
                        " -c:v ffv1 -pix_fmt bgra clip.mkv");
    ASSERT_EQ(clip.status, 0) << clip.err;
    const MeltWith built(dir.path() / "built", QUORVEL_MLT_MODULE,
                         fs::path(QUORVEL_SOURCE_DIR) / "mlt/filter_quorvel.yml");
    const std::string got = installed.Render(dir.path());
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(got == built.Render(dir.path())) << "the installed filter renders other bytes";
}

TEST(InstalledMltFilter, TheEditorsFilesAreTheSourcesWhereTheEditorsReadThem)
{
    ScratchDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const ShellResult r = Install(dir.path(), prefix.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path sources = fs::path(QUORVEL_SOURCE_DIR) / "mlt";
    const std::vector<std::pair<std::string, fs::path>> files = {
        {QUORVEL_INSTALL_KDENLIVE_EFFECTS_DIR "/quorvel.xml", sources / "kdenlive/quorvel.xml"},
        {QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR "/quorvel/meta.qml",
         sources / "shotcut/quorvel/meta.qml"},
        {QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR "/quorvel/ui.qml", sources / "shotcut/quorvel/ui.qml"},
    };
    for (const auto& [installed, source] : files) {
        ASSERT_TRUE(fs::is_regular_file(prefix / installed)) << installed << " is not installed";
        EXPECT_EQ(ReadText(prefix / installed), ReadText(source)) << installed;
    }
}

// Installed with prefix /usr (as the package is), the module and its
// description land in the folders this machine's MLT reads, which for
// Debian's MLT are the ones its melt, Kdenlive and Shotcut use.
TEST(InstalledMltFilter, UnderUsrItIsWhereTheSystemsMltLooks)
{
    EXPECT_EQ(fs::path("/usr") / QUORVEL_INSTALL_MLT_MODULE_DIR, fs::path(MLT_MODULE_DIR));
    EXPECT_EQ(fs::path("/usr") / QUORVEL_INSTALL_MLT_DATA_DIR, fs::path(MLT_DATA_DIR));
    EXPECT_EQ(fs::path("/usr") / QUORVEL_INSTALL_KDENLIVE_EFFECTS_DIR,
              fs::path("/usr/share/kdenlive/effects"));
    EXPECT_EQ(fs::path("/usr") / QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR,
              fs::path("/usr/share/shotcut/qml/filters"));
}

}  // namespace
}  // namespace install_tests
