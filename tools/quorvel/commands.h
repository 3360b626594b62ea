// Subcommands of the quorvel command line tool.
#pragma once

#include <string>
#include <vector>

// Each takes the arguments after its own name and returns the exit status.
int RunInfo(const std::vector<std::string>& args);
