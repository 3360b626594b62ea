// The manual page quorvel(1), as the build makes it for installing: man
// renders it without a warning, and it names every command and every option
// that quorvel's help texts name, so an option added to the command without
// a line in packaging/quorvel.1.in fails here.
#include <gtest/gtest.h>

#include <string>

#include "tests/install/install_support.h"

namespace install_tests {
namespace {

// The page as man shows it: plain ASCII, wide, without hyphenation or
// justification, so that every option stays whole on its line.
ShellResult RenderedPage(const fs::path& folder)
{
    return RunShellCommand(folder, "LC_ALL=C MANWIDTH=250 man --warnings --nh --nj -l " +
                                       ShellQuote(QUORVEL_MANUAL_PAGE));
}

TEST(ManualPage, RendersWithoutWarnings)
{
    ScratchDir dir;
    const ShellResult r = RenderedPage(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "man or groff warned";
    EXPECT_NE(r.out.find("quorvel " QUORVEL_VERSION), std::string::npos)
        << "the page does not carry the build's version";
}

TEST(ManualPage, NamesEveryCommandAndOptionOfTheHelpTexts)
{
    ScratchDir dir;
    const ShellResult page = RenderedPage(dir.path());
    ASSERT_EQ(page.status, 0) << page.err;
    const std::set<std::string> named = OptionsNamed(page.out);
    for (const auto& [command, text] : HelpTexts()) {
        if (!command.empty()) {
            EXPECT_NE(page.out.find("quorvel " + command), std::string::npos)
                << "the manual page has no 'quorvel " << command << "'";
        }
        for (const std::string& option : OptionsNamed(text)) {
            EXPECT_TRUE(named.count(option))
                << "'quorvel " << command << (command.empty() ? "" : " ") << "--help' names "
                << option << ", the manual page does not";
        }
    }
}

}  // namespace
}  // namespace install_tests
