// What quorvel info and quorvel --version share: the module named on their
// command line, loaded and set up just far enough to answer.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "offline/host.h"

namespace quorvel {

// The module's version as its my_version packs it: major.minor.bug.
std::string VersionText(A_u_long v);

// The module the command's arguments name (`--module PATH`, or the default);
// false, with the message printed, on any other argument.
bool ModulePath(const char* command, const std::vector<std::string>& args, std::string* path);

// Loads the module and reads its description; null, with the message
// printed, when either fails.
std::unique_ptr<ohost::Module> LoadModule(const std::string& path,
                                          ohost::EffectDescription* description);

// Sends the commands in turn, stopping at the first error (printed).
bool SetUp(ohost::Host* host, std::initializer_list<PF_Cmd> commands);

}  // namespace quorvel
