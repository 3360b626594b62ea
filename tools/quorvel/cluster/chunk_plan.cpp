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

std::string ChunksText(const ChunkPlan& plan, const std::vector<int64_t>& indices)
{
    std::vector<std::pair<int64_t, int64_t>> chunks, frames;
    for (int64_t i : indices) {
        chunks.emplace_back(i, i);
        frames.emplace_back(plan.From(i), plan.To(i));
    }
    return std::string(indices.size() == 1 ? "chunk " : "chunks ") + RangesText(chunks) +
           " (frames " + RangesText(frames) + ")";
}

std::string ArrayText(const std::vector<int64_t>& indices)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t i : indices) runs.emplace_back(i, i);
    std::string text = RangesText(runs);
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

}  // namespace quorvel
