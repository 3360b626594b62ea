// The bash completion packaging/quorvel.bash-completion, driven as bash's
// programmable completion drives it: sourced after bash-completion, its
// function called with COMP_WORDS and COMP_CWORD of a typed line, COMPREPLY
// read back. It must offer every option quorvel's help texts name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/install_support.h"

namespace install_tests {
namespace {

// Builds a bash script for each typed line, runs it in a new bash process and compares the words
// it prints with what a test expects. Both tests of the offers go through Complete(), so no shell
// state passes from one line to the next. The table test wants the exact list for a line; the help
// test wants the options named by the built program's own help to be among those offered.
// Registration has its own test, because Complete() calls _quorvel directly and would work without
// it.
const std::string kCompletion = QUORVEL_SOURCE_DIR "/packaging/quorvel.bash-completion";

// Ends in "&&", so the command a caller appends directly runs only if both scripts were sourced.
std::string Sourced()
{
    return "source " + ShellQuote(BASH_COMPLETION_SCRIPT) + " && source " +
           ShellQuote(kCompletion) + " && ";
}

// COMPREPLY, sorted, for `line` typed up to its end, in an empty folder (so
// no file names are offered). The line is split into words as readline
// splits it: at blanks, with '=' and ':' words of their own.
std::vector<std::string> Complete(const std::string& line)
{
    // `line` must not be empty, as line.back() is read below, and needs a second word, even an
    // empty one, to give _quorvel a previous word.
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        // "--blend=s" becomes "--blend", "=", "s", so the word to complete is "s" and the expected
        // offer is "screen", not "--blend=screen".
        if (c == ' ' || c == '=' || c == ':') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c != ' ') words.push_back(std::string(1, c));
        } else {
            word += c;
        }
    }
    // A trailing blank starts a new, empty word. Without it "quorvel render --blend " would
    // complete "--blend" itself instead of its values.
    if (!word.empty() || line.back() == ' ') words.push_back(word);

    std::string script = Sourced() + "COMP_LINE=" + ShellQuote(line) +
                         "; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(";
    for (const std::string& w : words) script += ShellQuote(w) + " ";
    // Bash passes a completion function the command, the current word and the previous word. For
    // "quorvel render --bl" COMP_CWORD is 2 and these are "quorvel", "--bl" and "render".
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _quorvel quorvel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\";"
              " printf '%s\\n' \"${COMPREPLY[@]}\"";
    ScratchDir dir("completion");
    // Quoted a second time: the words above are quoted for the inner bash, the whole script for
    // the shell that starts it.
    const ShellResult r = RunShellCommand(dir.path(), "bash -c " + ShellQuote(script));
    EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    // The exit status is that of the final printf, so an error inside _quorvel shows up only here.
    EXPECT_EQ(r.err, "") << line;
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    while (std::getline(lines, word)) {
        // With an empty COMPREPLY printf still prints one blank line, which must not count as an
        // offer.
        if (!word.empty()) offered.push_back(word);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
}

TEST(Completion, ParsesAndRegistersForQuorvel)
{
    ScratchDir dir;
    // With -n bash only parses the script and runs none of it.
    const ShellResult syntax = RunShellCommand(dir.path(), "bash -n " + ShellQuote(kCompletion));
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    const ShellResult registered =
        RunShellCommand(dir.path(), "bash -c " + ShellQuote(Sourced() + "complete -p quorvel"));
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_NE(registered.out.find("-F _quorvel"), std::string::npos) << registered.out;
}

struct Case {
    const char* line;
    std::vector<std::string> offered;
};

TEST(Completion, OffersCommandsOptionsAndValues)
{
    const Case cases[] = {
        {"quorvel ", {"render", "demo", "sheet", "info", "slurm", "join", "--version", "--help"}},
        {"quorvel re", {"render"}},
        {"quorvel render --bl", {"--blend"}},
        {"quorvel render --blend ", {"normal", "add", "screen"}},
        {"quorvel render --blend=s", {"screen"}},
        {"quorvel demo out.mp4 --blend a", {"add"}},
        {"quorvel render in.mov out.mkv --depth ", {"8", "16", "32"}},
        {"quorvel render in.mov out.mkv --protocol c", {"classic"}},
        {"quorvel render in.mov out.mov --codec d", {"dnxhr"}},
        {"quorvel render in.mov out.mov --profile 4", {"4444", "4444xq", "444"}},
        {"quorvel slurm in.mov out.mp4 --preset very", {"veryfast", "veryslow"}},
        {"quorvel render in.mov o.%04d.exr --compression=dw", {"dwaa", "dwab"}},
        {"quorvel render in.mov o.%04d.dpx --dpx-bits ", {"10", "16"}},
        {"quorvel render in.mov out.mp4 --crf ", {}},
        // A number: nothing to offer, and no file names either.
        {"quorvel render in.mov out.mkv --frame-delay ", {}},
        {"quorvel render builtin:d", {"demo"}},
        {"quorvel slurm in.mov out.mkv --sub", {"--submit"}},
        {"quorvel render in.mov out.mkv --lo", {"--look"}},
        {"quorvel sheet in.mov out.png --va", {"--vary"}},
        {"quorvel sheet in.mov out.png --vary rgb-", {"rgb-shift="}},
        {"quorvel sheet in.mov out.png --at ", {}},
        {"quorvel slurm --statu", {"--status"}},
        {"quorvel slurm in.mov out.mkv --join-sbatch ", {}},
        {"quorvel join in.mov out.mkv --ch", {"--chunk"}},
        {"quorvel info --", {"--module"}},
        {"quorvel --version --", {"--module"}},
    };
    for (const Case& c : cases) {
        // Sorted as Complete() sorts, so rows may list offers in any order; a repeated offer still
        // fails the comparison.
        std::vector<std::string> expected = c.offered;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Complete(c.line), expected) << c.line;
    }
}

TEST(Completion, OffersEveryOptionTheHelpTextsName)
{
    const auto texts = HelpTexts();
    auto offered = [](const std::string& line) {
        const std::vector<std::string> words = Complete(line);
        return std::set<std::string>(words.begin(), words.end());
    };
    std::set<std::string> anywhere = offered("quorvel --");
    for (const auto& [command, text] : texts) {
        // The top-level text has no command to complete after; its line "quorvel --" was asked
        // above.
        if (command.empty()) continue;
        const std::set<std::string> own = offered("quorvel " + command + " --");
        anywhere.insert(own.begin(), own.end());
        // render and demo list exactly their own options; slurm's text also
        // shows join's line, and takes render's options besides its own.
        if (command != "render" && command != "demo") continue;
        for (const std::string& option : OptionsNamed(text)) {
            EXPECT_TRUE(own.count(option)) << "quorvel " << command << " " << option;
        }
    }
    const std::set<std::string> slurm = offered("quorvel slurm --");
    // If the help lists no render command, at() throws and the test fails.
    for (const std::string& option : OptionsNamed(texts.at("render"))) {
        EXPECT_TRUE(slurm.count(option)) << "quorvel slurm " << option;
    }
    // A second pass, because `anywhere` is complete only once every command has been asked: an
    // option in one command's text may be offered only under another.
    for (const auto& [command, text] : texts) {
        for (const std::string& option : OptionsNamed(text)) {
            EXPECT_TRUE(anywhere.count(option))
                << option << ", named by 'quorvel " << command
                << (command.empty() ? "" : " ") << "--help', is never offered";
        }
    }
}

}  // namespace
}  // namespace install_tests
