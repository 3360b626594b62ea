// The commands of the quorvel command line tool, as main dispatches them.
// The cluster's commands are in cluster/cluster_commands.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Each takes the arguments after its own name and returns the exit status.
int RunInfo(const std::vector<std::string>& args);
// quorvel --version [--module PATH]: the command's version and the module's
// name and version.
int RunVersion(const std::vector<std::string>& args);
// quorvel render INPUT OUTPUT [options]
int RunRender(const std::vector<std::string>& args);
// quorvel demo [OUTPUT] [options]
int RunDemo(const std::vector<std::string>& args);

// Whether the arguments ask for help (-h or --help anywhere).
bool WantsHelp(const std::vector<std::string>& args);
// The options of render and demo, for the usage text.
void PrintRenderOptions(FILE* to);
