// The GStreamer element as installed: libgstquorvel.so in the folder this
// machine's GStreamer reads its plug-ins from (so the .deb's is found with
// no variable set), and, from an installed tree, loaded by gst-inspect-1.0
// and run in the pipeline docs/gstreamer.md starts with.
#include <gtest/gtest.h>

#include <string>

#include "tests/install/install_support.h"

namespace install_tests {
namespace {

TEST(InstalledGstElement, GoesWhereThisMachinesGstreamerLooks)
{
    EXPECT_EQ(fs::path("/usr") / QUORVEL_INSTALL_GST_PLUGIN_DIR, fs::path(GST_PLUGINS_DIR));
}

TEST(InstalledGstElement, LoadsAndEncodesFromAnInstalledTree)
{
    ScratchDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const ShellResult r = Install(dir.path(), prefix.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path plugins = prefix / QUORVEL_INSTALL_GST_PLUGIN_DIR;
    // A registry of its own, so the build's copy seen by other tests does
    // not stand in for the installed one.
    const std::string env = "env GST_REGISTRY=" + ShellQuote((dir.path() / "registry").string()) +
                            " GST_PLUGIN_PATH=" + ShellQuote(plugins.string()) + " ";
    const ShellResult inspect =
        RunShellCommand(dir.path(), env + ShellQuote(GST_INSPECT_EXE) + " quorvel");
    ASSERT_EQ(inspect.status, 0) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find((plugins / "libgstquorvel.so").string()), std::string::npos)
        << inspect.out;
    EXPECT_NE(inspect.out.find("MK Quorvel"), std::string::npos);

    const ShellResult encode = RunShellCommand(
        dir.path(), env + ShellQuote(GST_LAUNCH_EXE) +
                        " -q videotestsrc num-buffers=6 ! "
                        "video/x-raw,format=RGBA,width=64,height=36,framerate=24/1 ! quorvel "
                        "frame-delay=4 blend=screen rgb-shift=6 ! videoconvert ! x264enc ! "
                        "mp4mux ! filesink location=out.mp4");
    ASSERT_EQ(encode.status, 0) << encode.out << encode.err;
    EXPECT_GT(fs::file_size(dir.path() / "out.mp4"), 0u);
}

}  // namespace
}  // namespace install_tests
