#include "tools/quorvel/cluster/cluster_job.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "tools/quorvel/files/extensions.h"

namespace fs = std::filesystem;

namespace quorvel {

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool DescribeJob(const std::string& output, const ChunkPlan& plan, Job* job, std::string* error)
{
    job->plan = plan;
    // As given: the script enters the folder it was written in, and a
    // folder name may hold a '%' that is no frame number.
    job->output = output;
    job->chunks = ChunkFolderFor(job->output);
    std::string why;
    job->pattern = ParsePattern(job->output, &why);
    if (!why.empty()) {
        *error = why;
        return false;
    }
    const std::string ext = ExtensionOf(job->output);
    job->video = IsVideoOutputExtension(ext) && !job->pattern.valid;
    job->extension = job->video ? ext : ".done";
    if (!job->video && !job->pattern.valid && plan.first != plan.last) {
        *error = "writing frames " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                 " needs a frame number in the output name, such as out.%04d" + ext;
        return false;
    }
    return true;
}

std::string FramePath(const Job& job, int64_t number)
{
    return job.pattern.valid ? job.pattern.Format(number) : job.output;
}

bool ChunkDone(const Job& job, int64_t i)
{
    return Exists((fs::path(job.chunks) / ChunkFileName(job.plan, i, job.extension)).string());
}

bool Complete(const Job& job)
{
    if (Exists(job.chunks)) return false;
    if (job.video) return Exists(job.output);
    for (int64_t n = job.plan.first; n <= job.plan.last; ++n) {
        if (!Exists(FramePath(job, n))) return false;
    }
    return true;
}

// Removes what a task of this job may have left behind when it was stopped:
// the render's hidden temporaries ("." name ".quorvel-tmp-" digits extension)
// of this job's chunk files or output frames.
void RemoveLeftovers(const Job& job)
{
    std::map<std::string, std::string> kinds;  // ".name.quorvel-tmp-" -> extension
    std::set<std::string> folders;
    auto add = [&](const fs::path& p) {
        kinds["." + p.stem().string() + ".quorvel-tmp-"] = p.extension().string();
        folders.insert(p.has_parent_path() ? p.parent_path().string() : ".");
    };
    if (job.video) {
        for (int64_t i = 0; i < job.plan.Count(); ++i) {
            add(fs::path(job.chunks) / ChunkFileName(job.plan, i, job.extension));
        }
    } else {
        for (int64_t n = job.plan.first; n <= job.plan.last; ++n) add(FramePath(job, n));
    }
    const std::string tag = ".quorvel-tmp-";
    for (const std::string& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const size_t at = name.find(tag);
            if (at == std::string::npos) continue;
            const auto kind = kinds.find(name.substr(0, at + tag.size()));
            if (kind == kinds.end()) continue;
            const std::string rest = name.substr(at + tag.size());
            const size_t digits = rest.find_first_not_of("0123456789");
            if (digits == 0 || digits == std::string::npos || rest.substr(digits) != kind->second) {
                continue;
            }
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

}  // namespace quorvel
