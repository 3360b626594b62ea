#include "tools/quorvel/cluster/cluster_options.h"

#include <climits>
#include <cstdlib>

#include "tools/quorvel/cluster/cluster_commands.h"

namespace quorvel {

bool ParseCount(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    // Eighteen digits stay below 10^18, so strtoll cannot overflow a 64-bit value.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // The result is stored only after this check, so a refused text leaves *value untouched.
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

bool ParseRange(const std::string& text, int64_t* a, int64_t* b)
{
    const size_t dash = text.find('-');
    // A lone "7" gives 7 and 7; b is set only once a has parsed.
    if (dash == std::string::npos) return ParseCount(text, 0, INT32_MAX, a) && (*b = *a, true);
    // "-5" fails because the part before the dash is empty, and "20-10" fails the final
    // comparison, though both outputs are already written by then.
    return ParseCount(text.substr(0, dash), 0, INT32_MAX, a) &&
           ParseCount(text.substr(dash + 1), 0, INT32_MAX, b) && *a <= *b;
}

void SlurmUsage(FILE* to)
{
    std::fputs(
        "usage: quorvel slurm INPUT OUTPUT [render options] --chunk N [--submit [--parsable]]\n"
        "                     [--script FILE] [--log-dir DIR] [--max-tasks N] [--after JOB]...\n"
        "                     [--sbatch ARG]... [--join-sbatch ARG]...\n"
        "       quorvel slurm --status OUTPUT\n",
        to);
}

}  // namespace quorvel

void PrintClusterOptions(FILE* to)
{
    std::fputs(
        "slurm options (INPUT and OUTPUT first, then render's options and these):\n"
        "  --chunk N             frames per task of the job array\n"
        "  --script FILE         the batch script to write (default: OUTPUT.slurm)\n"
        "  --submit              submit it with sbatch (or later: bash FILE)\n"
        "  --parsable            with --submit, print only the job numbers: ARRAY JOIN,\n"
        "                        '-' for one not submitted ('- -': the output is complete)\n"
        "  --log-dir DIR         the tasks' logs (default: FILE.logs)\n"
        "  --max-tasks N         at most N tasks running at once\n"
        "  --after JOB           start once Slurm job JOB has ended well (repeat as needed)\n"
        "  --sbatch ARG          one more sbatch argument for every job, such as\n"
        "                        --sbatch=--partition=render (repeat as needed)\n"
        "  --join-sbatch ARG     one more sbatch argument for the join alone, this\n"
        "                        submission only\n"
        "  --status              (with OUTPUT alone) which chunks are done, running, failed\n"
        "                        or missing, and how the join went\n"
        "  --task I              run the job's task I here (what the job array runs)\n"
        "join (the job's last step, with the job's own arguments):\n"
        "  quorvel join INPUT OUTPUT [render options] --chunk N [slurm options]\n",
        to);
}
