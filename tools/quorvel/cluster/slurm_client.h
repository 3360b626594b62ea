// What quorvel asks of Slurm, through its ordinary commands: sbatch to
// submit, scancel to take back a half-made submission, sinfo for the
// nodes' sizes, squeue and sacct for how tasks went.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// Runs `args` (found on PATH) and waits; its standard output in `out`, its
// errors passed on to ours when `show_errors` (a question that may find no
// Slurm has none to show). The exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& args, std::string* out, bool show_errors = false);

// The sbatch arguments a user gave (--sbatch), read for what quorvel must
// know or merge: the partition, the CPUs and memory asked of a task, and
// the dependencies, which are taken out to be merged with the join's own.
struct SbatchRequest {
    std::vector<std::string> args;                   // the rest, as given
    std::string partition;                           // "" for the cluster's default
    int cpus = 0;                                    // 0: not given
    int64_t memory_mib = 0, memory_per_cpu_mib = 0;  // 0: not given
    std::vector<std::string> dependencies;           // each as given to --dependency
};
// False, with the reason, for a value sbatch would refuse.
bool ReadSbatchArgs(const std::vector<std::string>& args, SbatchRequest* request,
                    std::string* error);

// A Slurm memory size ("512", "4G", "1500M") in MiB; false when malformed.
bool ParseMemoryMiB(const std::string& text, int64_t* mib);

// The nodes of `partition` ("" for the default one), from sinfo: each
// one's CPUs, memory and state as sinfo abbreviates it ("idle", "mix",
// "drain", "down*"...). False when sinfo cannot say (no Slurm here).
struct NodeSize {
    int cpus = 0;
    int64_t memory_mib = 0;
    std::string state;
};
// Whether a node in `state` may start a job: not down, drained, draining,
// failing or not responding ('*'); "" (unknown) counts as able.
bool TakesJobs(const std::string& state);
bool PartitionNodes(const std::string& partition, std::vector<NodeSize>* nodes, std::string* name);

// The most tasks one job array may have (Slurm's MaxArraySize: indices run
// from 0 to one less), from scontrol; 0 when it cannot say.
int64_t MaxArraySize();

// Submits `args` with sbatch --parsable; the job's number, or "" when
// sbatch failed (it says why on stderr).
std::string Submit(const std::vector<std::string>& args);
// Cancels `jobs`; false when scancel could not (or could not be run).
bool Cancel(const std::vector<std::string>& jobs);

// What Slurm knows of a job: its state ("PENDING", "RUNNING", "FAILED"...),
// the reason it gave ("Resources", "Dependency", "JobHeldUser",
// "DependencyNeverSatisfied"...; "" when it gave none) and the part of its
// dependency not yet satisfied, as squeue writes it
// ("afterok:40(unfulfilled)", "afterok:40(failed)"; "" for none).
struct JobState {
    std::string state, reason, dependency;
};
// Whether `state` is one a job ends in without having ended well: an
// afterok on it can never be satisfied.
bool EndedBadly(const std::string& state);

// What Slurm knows of the tasks of `jobs` (job numbers): "ID" or
// "ID_INDEX" -> its state. squeue first; sacct, when accounting is kept,
// for jobs squeue has forgotten (their states only).
std::map<std::string, JobState> JobStates(const std::vector<std::string>& jobs);

}  // namespace quorvel
