/*
 * Turns a chunk plan and an output name into the file and folder names the chunks use, and formats
 * frame ranges for messages.
 */
#include "tools/quorvel/cluster/chunk_plan.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace quorvel {

std::string ChunkFileName(const ChunkPlan& plan, int64_t i, const std::string& extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "frames-%06lld-%06lld", static_cast<long long>(plan.From(i)),
                  static_cast<long long>(plan.To(i)));
    return name + extension;
}

std::string ChunkFolderFor(const std::string& output)
{
    const fs::path p(output);
    return (p.parent_path() / ("." + p.filename().string() + ".quorvel-chunks")).string();
}

std::string RangesText(const std::vector<std::pair<int64_t, int64_t>>& ranges)
{
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& r : ranges) {
        // Relies on ranges sorted by their first number. The + 1 joins neighbours as well as
        // overlaps: 0-11 and 12-23 become 0-23, while 0-11 and 24-35 stay apart.
        if (!merged.empty() && r.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    std::string out;
    for (const auto& [a, b] : merged) {
        if (!out.empty()) out += ", ";
        out += std::to_string(a);
        if (b != a) out += "-" + std::to_string(b);
    }
    return out;
}

}  // namespace quorvel
