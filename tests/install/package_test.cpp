// The Debian package packaging/make_deb.py made of this build (the CTest
// fixture install.package): its files are the install tree's, its
// dependencies cover every library its programs link, it runs unpacked
// anywhere, and lintian finds no error in it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/install/install_support.h"

namespace install_tests {
namespace {

// The files of the package (dpkg-deb -c), as paths without the leading "./".
std::vector<std::string> PackageFiles(const fs::path& folder)
{
    const ShellResult r = RunShellCommand(folder, "dpkg-deb -c " + ShellQuote(QUORVEL_DEB));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == 'd') continue;  // folders
        const size_t path = line.find(" ./");
        if (path == std::string::npos) continue;
        std::string name = line.substr(path + 3);
        const size_t arrow = name.find(" -> ");  // a symbolic link's target
        if (arrow != std::string::npos) name.resize(arrow);
        files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The package unpacked (dpkg-deb -x) into `folder`/root.
fs::path Unpack(const fs::path& folder)
{
    const ShellResult r =
        RunShellCommand(folder, "dpkg-deb -x " + ShellQuote(QUORVEL_DEB) + " root");
    EXPECT_EQ(r.status, 0) << r.err;
    return folder / "root";
}

std::string Field(const fs::path& folder, const std::string& name)
{
    const ShellResult r =
        RunShellCommand(folder, "dpkg-deb -f " + ShellQuote(QUORVEL_DEB) + " " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

TEST(Package, HoldsTheInstallTreeAndWhatDebianAsks)
{
    ScratchDir dir;
    const fs::path jail = dir.path() / "jail";
    const ShellResult r = Install(dir.path(), "/usr", jail.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected;
    for (const std::string& file : FilesUnder(jail)) {
        // Manual pages go in compressed.
        const bool manual = file.rfind("usr/share/man/", 0) == 0;
        expected.push_back(manual ? file + ".gz" : file);
    }
    expected.push_back("usr/share/doc/quorvel/copyright");
    expected.push_back("usr/share/doc/quorvel/changelog.gz");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PackageFiles(dir.path()), expected);

    EXPECT_EQ(Field(dir.path(), "Package"), "quorvel");
    EXPECT_EQ(Field(dir.path(), "Version"), QUORVEL_VERSION);
    EXPECT_EQ(fs::path(QUORVEL_DEB).filename().string(),
              "quorvel_" QUORVEL_VERSION "_" + Field(dir.path(), "Architecture") + ".deb");
}

TEST(Package, DependsOnThePackageOfEveryLibraryItsProgramsLink)
{
    ScratchDir dir;
    const fs::path root = Unpack(dir.path());
    const std::string depends = Field(dir.path(), "Depends");
    // Package names as whole words of the field ("libc6 (>= 2.34), ...").
    auto depends_on = [&](const std::string& package) {
        const std::regex word("(^|[ ,|])" + std::regex_replace(package, std::regex("[+.]"), "\\$&") +
                              "([ ,]|$)");
        return std::regex_search(depends, word);
    };
    static const std::regex needed_line(R"(\(NEEDED\).*\[(.*)\])");
    // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)", and the loader
    // itself as "/lib64/ld-linux-x86-64.so.2 (0x...)".
    static const std::regex found_line(R"(^\s*(\S+) => (/\S+) \()");
    static const std::regex loader_line(R"(^\s*(/\S+) \()");
    int libraries = 0;
    for (const std::string& file : FilesUnder(root)) {
        const std::string path = ShellQuote((root / file).string());
        const ShellResult dynamic = RunShellCommand(dir.path(), "readelf -d " + path);
        if (dynamic.status != 0) continue;  // not an ELF file
        // Where the loader finds each library here.
        std::map<std::string, fs::path> found;
        std::istringstream ldd(RunShellCommand(dir.path(), "ldd " + path).out);
        std::string line;
        std::smatch m;
        while (std::getline(ldd, line)) {
            if (std::regex_search(line, m, found_line)) {
                found[m[1]] = fs::path(m[2].str());
            } else if (std::regex_search(line, m, loader_line)) {
                found[fs::path(m[1].str()).filename().string()] = fs::path(m[1].str());
            }
        }
        // The libraries it names itself (not those they name in turn).
        std::istringstream entries(dynamic.out);
        while (std::getline(entries, line)) {
            if (!std::regex_search(line, m, needed_line)) continue;
            const std::string soname = m[1];
            ++libraries;
            ASSERT_TRUE(found.count(soname)) << file << ": ldd does not find " << soname;
            // The installed package holding it, by folder and name (both
            // /lib/x86_64-linux-gnu and /usr/lib/x86_64-linux-gnu, and not
            // a cross toolchain's copy): "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6".
            const std::string pattern =
                "*/" + found[soname].parent_path().filename().string() + "/" + soname;
            const ShellResult owner =
                RunShellCommand(dir.path(), "dpkg-query -S " + ShellQuote(pattern));
            const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
            EXPECT_FALSE(package.empty()) << soname << " of " << file << ": " << owner.err;
            EXPECT_TRUE(depends_on(package))
                << file << " links " << soname << " of " << package << ", not in Depends: "
                << depends;
        }
    }
    EXPECT_GT(libraries, 0) << "no ELF file in the package";
}

TEST(Package, RunsFromItsUnpackedTreeAsTheBuildTreeDoes)
{
    ScratchDir dir;
    const fs::path root = Unpack(dir.path());
    const std::string quorvel = (root / "usr/bin/quorvel").string();
    EXPECT_EQ(ModuleLoaded(quorvel, dir.path()),
              (root / "usr" / QUORVEL_INSTALL_MODULE_DIR / "Quorvel.so").string());
    ExpectRendersAsTheBuildTree(quorvel, dir.path());
    // The compressed manual page as man reads it once installed.
    const ShellResult man = RunShellCommand(
        dir.path(), "LC_ALL=C man --warnings -l " +
                        ShellQuote((root / "usr/share/man/man1/quorvel.1.gz").string()));
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("quorvel render"), std::string::npos) << man.out;
}

// Lintian's errors fail; each warning it gives must be one docs/install.md
// lists with the reason it is kept.
TEST(Package, LintianFindsNoErrorAndOnlyTheWarningsTheDocsExplain)
{
    ScratchDir dir;
    const ShellResult r = RunShellCommand(
        dir.path(), ShellQuote(LINTIAN_EXE) + " --fail-on error " + ShellQuote(QUORVEL_DEB), 600);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string docs = ReadText(fs::path(QUORVEL_SOURCE_DIR) / "docs/install.md");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        if (line.rfind("W: ", 0) != 0) continue;
        // "W: quorvel: TAG [context]"
        std::istringstream words(line.substr(3));
        std::string package, tag;
        words >> package >> tag;
        EXPECT_NE(docs.find("`" + tag + "`"), std::string::npos)
            << "lintian warns " << line << ", which docs/install.md does not explain";
    }
}

// The macOS zip holds the bundle's generated files where the bundle has them.
TEST(Package, MacosZipLaysOutTheBundleFiles)
{
    ScratchDir dir;
    const ShellResult r = RunShellCommand(
        dir.path(), ShellQuote(QUORVEL_PYTHON3) + " " +
                        ShellQuote(QUORVEL_SOURCE_DIR "/packaging/make_zips.py") +
                        " macos --version " QUORVEL_VERSION " --resources " +
                        ShellQuote(QUORVEL_RESOURCE_DIR) + " --out zips && cd zips && unzip -q *.zip");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string top = "quorvel-" QUORVEL_VERSION "-macos-bundle-files/";
    const std::string contents = top + "Quorvel.plugin/Contents/";
    std::vector<std::string> expected = {
        contents + "Info.plist", contents + "PkgInfo", contents + "Resources/Quorvel.rsrc",
        top + "README.txt", "quorvel-" QUORVEL_VERSION "-macos-bundle-files.zip"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(dir.path() / "zips"), expected);
    const fs::path made = fs::path(QUORVEL_RESOURCE_DIR) / "macos";
    for (const std::string name : {"Info.plist", "PkgInfo"}) {
        EXPECT_EQ(ReadText(dir.path() / "zips" / (contents + name)), ReadText(made / name)) << name;
    }
    EXPECT_EQ(ReadText(dir.path() / "zips" / (contents + "Resources/Quorvel.rsrc")),
              ReadText(made / "Quorvel.rsrc"));
}

}  // namespace
}  // namespace install_tests
