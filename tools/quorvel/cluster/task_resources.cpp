#include "tools/quorvel/cluster/task_resources.h"

#include <algorithm>

namespace quorvel {

int64_t RenderMemoryMiB(A_long width, A_long height, ohost::Depth depth, int threads, A_long back,
                        A_long ahead)
{
    // Widened before multiplying, so that large frames do not overflow a 32-bit product.
    const int64_t pixels = int64_t{width} * height;
    const int64_t bytes_per_pixel = depth == ohost::Depth::k8    ? 4
                                    : depth == ohost::Depth::k16 ? 8
                                                                 : 16;
    const int64_t held = int64_t{back} + ahead + 2 * int64_t{threads} + 1  // input frames
                         + 2 * int64_t{threads} + 1;                       // output frames
    // The codecs keep frames of their own: the decoder's frame threads and
    // the H.264 encoder's look-ahead (40 frames at the preset used), at up to
    // 8 bytes a pixel.
    const int64_t codec = (int64_t{threads} + 48) * pixels * 8;
    const int64_t fixed = int64_t{256} << 20;
    const int64_t total = held * pixels * bytes_per_pixel + codec + fixed;
    // Rounds up to a whole MiB. At 1920x1080, 8 bits, 4 threads and no window, 18 frames held, the
    // codecs and the fixed part come to 1,280,352,256 bytes, just over 1221 MiB, so 1222 is
    // returned.
    return (total + (int64_t{1} << 20) - 1) >> 20;
}

TaskResources ChooseTaskResources(const RenderOptions& o, const SbatchRequest& sbatch,
                                  const JobPlan& plan, const std::vector<NodeSize>* nodes)
{
    TaskResources t;
    if (o.threads > 0) {
        t.threads = o.threads;
    } else if (sbatch.cpus > 0) {
        t.threads = sbatch.cpus;
    } else if (nodes && !nodes->empty()) {
        int most = 1;
        for (const NodeSize& n : *nodes) most = std::max(most, n.cpus);
        t.threads = std::min(t.threads, most);
    }
    t.cpus = sbatch.cpus > 0 ? sbatch.cpus : t.threads;
    if (sbatch.memory_mib > 0) {
        t.memory_mib = sbatch.memory_mib;
    } else if (sbatch.memory_per_cpu_mib > 0) {
        t.memory_mib = sbatch.memory_per_cpu_mib * t.cpus;
    } else {
        t.memory_mib = RenderMemoryMiB(plan.clip.width, plan.clip.height, plan.depth, t.threads,
                                       plan.back, plan.ahead);
    }
    return t;
}

std::string NoNodeFits(const TaskResources& task, const std::vector<NodeSize>& nodes,
                       const std::string& partition)
{
    int cpus = 0;
    int64_t memory = 0;
    for (const NodeSize& n : nodes) {
        if (n.cpus >= task.cpus && n.memory_mib >= task.memory_mib) return "";
        cpus = std::max(cpus, n.cpus);
        memory = std::max(memory, n.memory_mib);
    }
    const std::string where =
        partition.empty() ? "the default partition" : "partition " + partition;
    if (nodes.empty()) return "no node of " + where + " can run a task: sinfo lists none";
    return "no node of " + where + " can run a task: each asks for " + std::to_string(task.cpus) +
           " CPU" + (task.cpus == 1 ? "" : "s") + " and " + std::to_string(task.memory_mib) +
           " MiB, and the nodes have at most " + std::to_string(cpus) + " CPUs and " +
           std::to_string(memory) +
           " MiB (give fewer --threads, or --sbatch=--cpus-per-task=N or --sbatch=--mem=SIZE)";
}

std::string NoNodeUp(const std::vector<NodeSize>& nodes, const std::string& partition)
{
    std::vector<std::string> states;
    for (const NodeSize& n : nodes) {
        if (TakesJobs(n.state)) return "";
        if (std::find(states.begin(), states.end(), n.state) == states.end()) {
            states.push_back(n.state);
        }
    }
    if (nodes.empty()) return "";
    std::string said;
    for (const std::string& s : states) said += (said.empty() ? "" : ", ") + s;
    const std::string where =
        partition.empty() ? "the default partition" : "partition " + partition;
    return "every node of " + where + " is drained or down (" + said +
           "): its jobs wait until one is back";
}

}  // namespace quorvel
