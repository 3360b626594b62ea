// quorvel: renders footage with the MK Quorvel effect through the module's
// real entry points, as a compositing host would.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

void Usage(FILE* to)
{
    std::fputs(
        "usage: quorvel COMMAND [options]\n"
        "\n"
        "commands:\n"
        "  info [--module PATH]   print the effect's identity and parameters\n",
        to);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Usage(stderr);
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "info") return RunInfo(args);
    if (command == "-h" || command == "--help" || command == "help") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "quorvel: unknown command '%s' (try 'quorvel --help')\n",
                 command.c_str());
    return 2;
}
