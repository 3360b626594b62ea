// quorvel: renders footage with the MK Quorvel effect through the module's
// real entry points, as a compositing host would.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/quorvel/cluster/cluster_commands.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/files/interruption.h"

namespace {

// With options it is the full help. Without, it is the short form for a command line that names no
// command, which ends by pointing to the full one.
void Usage(FILE* to, bool with_options)
{
    std::fputs(
        "usage: quorvel COMMAND [options]\n"
        "\n"
        "commands:\n"
        "  render INPUT OUTPUT [options]   render footage through the effect\n"
        "  demo [OUTPUT] [options]         render the built-in demo clip and a contact sheet\n"
        "  info [--module PATH]            print the effect's identity and parameters\n"
        "  slurm INPUT OUTPUT [options]    write (and submit) a Slurm job rendering in chunks\n"
        "  join [options] -- OUTPUT        the job's last step: check and join the chunks\n"
        "  --version [--module PATH]       print the command's and the module's versions\n"
        "\n"
        "manuals: 'man quorvel'; docs/quorvel.md (render, demo) and docs/cluster.md (slurm,\n"
        "join) in the source tree or in share/doc/quorvel/ where quorvel is installed\n"
        "\n",
        to);
    if (with_options) {
        PrintRenderOptions(to);
        PrintClusterOptions(to);
    } else {
        std::fputs("'quorvel --help' lists the options\n", to);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // First, before any thread exists, so every thread inherits it.
    quorvel::WatchInterrupts();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Usage(stderr, false);
        return 2;
    }
    // Copied before the erase, which destroys the first element. What is left is what each command
    // expects: the arguments after its own name.
    const std::string command = args.front();
    args.erase(args.begin());
    // The commands report their expected failures themselves and return a status; this catches
    // standard exceptions that escape them.
    try {
        if (command == "info") return RunInfo(args);
        if (command == "--version" || command == "version") return RunVersion(args);
        // Help asked for after a command's name, as in 'quorvel render --help', is answered by
        // that command, since just the first word is compared here.
        if (command == "render") return RunRender(args);
        if (command == "demo") return RunDemo(args);
        if (command == "slurm") return RunSlurm(args);
        if (command == "join") return RunJoin(args);
    } catch (const std::exception& e) {
        // Out of memory, mostly; a one-line failure rather than an abort.
        std::fprintf(stderr, "quorvel: %s\n", e.what());
        return 1;
    }
    // Reached when no command matched. Help that was asked for goes to stdout with status 0,
    // unlike the usage printed for an empty command line.
    if (command == "-h" || command == "--help" || command == "help") {
        Usage(stdout, true);
        return 0;
    }
    // Status 2 marks a wrong command line, as in the commands themselves, and 1 a failure while
    // running.
    std::fprintf(stderr, "quorvel: unknown command '%s' (try 'quorvel --help')\n",
                 command.c_str());
    return 2;
}
