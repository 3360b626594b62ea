#include "tools/quorvel/cluster/slurm_script.h"

namespace quorvel {

namespace {

const char kRoles[] = R"SCRIPT(
cd -- "$workdir" || exit 1
case "${1-submit}" in
task)
    exec "$quorvel" slurm "${job[@]}" --task "${SLURM_ARRAY_TASK_ID-}"
    ;;
join)
    exec "$quorvel" join "${job[@]}"
    ;;
submit)
    if [ -n "${SLURM_JOB_ID-}" ]; then
        echo "quorvel: run this script with bash; it submits its own jobs" >&2
        exit 2
    fi
    exec "$quorvel" slurm "${job[@]}" --submit "${@:2}"
    ;;
status)
    exec "$quorvel" slurm --status "${job[1]}"
    ;;
*)
    echo "usage: bash $0 [submit [--parsable] | status]" >&2
    exit 2
    ;;
esac
)SCRIPT";

std::string BashArray(const std::vector<std::string>& items)
{
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + ShellQuote(items[i]);
    return out + ")";
}

}  // namespace

std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string SlurmLiteral(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string ScriptText(const SlurmScript& f)
{
    const ChunkPlan& p = f.plan;
    std::string text = "#!/bin/bash\n";
    // Names in comments stay on one line whatever they hold.
    auto line = [](std::string s) {
        for (char& c : s) {
            if (c == '\n' || c == '\r') c = '?';
        }
        return s;
    };
    text += "# Written by quorvel slurm: frames " + std::to_string(p.first) + "-" +
            std::to_string(p.last) + " of " + line(f.input) + " into " + line(f.output) + ", in " +
            std::to_string(p.Count()) + " chunk" + (p.Count() == 1 ? "" : "s") + " of " +
            std::to_string(p.size) + ".\n";
    text +=
        "#   bash FILE         submits the chunks not rendered yet and the join after them;\n"
        "#                     again after a failure, it submits only what is missing\n"
        "#   bash FILE status  which chunks are done, pending, running, failed or missing\n"
        "# Slurm runs it as the job array's tasks (task) and as the join (join).\n";
    text += "#SBATCH --cpus-per-task=" + std::to_string(f.cpus) + "\n";
    text += "#SBATCH --mem=" + std::to_string(f.memory_mib) + "M\n";
    text += "\nquorvel=" + ShellQuote(f.executable) + "\n";
    text += "workdir=" + ShellQuote(f.workdir) + "\n";
    text += "job=" + BashArray(f.job_args) + "\n";
    text += kRoles;
    return text;
}

}  // namespace quorvel
