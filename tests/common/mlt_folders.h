// The folders MLT reads its modules and data from, made for a test: the
// system's own MLT modules and data linked in, and one tree's filter files
// beside them. MLT reads one folder of each, so the system's copy of our
// filter (the package installed on this machine) is left out: the test
// must load the tree it was given, not whichever copy comes first.
#pragma once

#include <filesystem>
#include <string>

namespace qtest {

namespace fs = std::filesystem;

// Links every entry of `from` into `to` (created), except one named `ours`.
inline void LinkEntries(const fs::path& from, const fs::path& to, const std::string& ours = "")
{
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        if (!ours.empty() && e.path().filename() == ours) continue;
        fs::create_symlink(e.path(), to / e.path().filename());
    }
}

// `modules` and `data` made from the system's MLT folders, with `module`
// (a libmltquorvel.so) and `description` (its filter_quorvel.yml) as ours.
inline void MakeMltFolders(const fs::path& system_modules, const fs::path& system_data,
                           const fs::path& modules, const fs::path& data,
                           const fs::path& module, const fs::path& description)
{
    LinkEntries(system_modules, modules, "libmltquorvel.so");
    fs::create_symlink(module, modules / "libmltquorvel.so");
    LinkEntries(system_data, data, "quorvel");
    fs::create_directory(data / "quorvel");
    fs::create_symlink(description, data / "quorvel" / "filter_quorvel.yml");
}

}  // namespace qtest
