#include "tools/quorvel/cluster/job_plan.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "tools/quorvel/cluster/build_id.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/render_job/open_inputs.h"

namespace quorvel {

namespace {

// The module's name and version, and how far the effect reaches for
// source frames with the controls given (keys and all) at the job's rate.
bool ReadModule(const RenderOptions& o, JobPlan* plan, std::string* error)
{
    const std::string path = o.module.empty() ? ohost::DefaultModulePath() : o.module;
    std::unique_ptr<ohost::Module> module = ohost::Module::Load(path, error);
    if (!module) return false;
    plan->record.module_build = BuildOf(path);
    ohost::EffectDescription description;
    ohost::Host host(module->effect_main());
    if (module->Describe(&description) || host.Send(PF_Cmd_GLOBAL_SETUP) ||
        host.Send(PF_Cmd_PARAMS_SETUP)) {
        *error = "the effect failed to set up";
        return false;
    }
    char version[16];
    std::snprintf(version, sizeof version, "0x%X",
                  static_cast<unsigned>(host.out_data().my_version));
    plan->record.module = description.name + " " + ohost::VersionText(host.out_data().my_version) +
                          " (" + version + ")";
    const std::vector<PF_ParamDef> defs = host.ParamDefs();
    if (!CheckControlDefinitions(defs, error)) return false;
    const KeyClock clock{plan->clip.first_number, TimeBaseFor(plan->rate)};
    if (!ControlsSourceWindow(o.controls, defs, clock, &plan->back, &plan->ahead, error)) {
        return false;
    }
    host.Send(PF_Cmd_GLOBAL_SETDOWN);
    return true;
}

}  // namespace

bool PlanJob(const JobArgs& args, JobPlan* plan, std::string* error)
{
    const RenderOptions& o = args.render;
    std::unique_ptr<FrameReader> reader = OpenReader(o.input, ReadOptionsFor(o), error);
    if (!reader) return false;
    plan->clip = reader->info();
    reader.reset();
    A_long first = 0, last = 0;
    if (!FramesToRender(o, plan->clip, &first, &last, error)) return false;
    ChunkPlan chunks;
    chunks.size = args.chunk;
    chunks.first = int64_t{plan->clip.first_number} + first;
    chunks.last = int64_t{plan->clip.first_number} + last;
    if (!DescribeJob(o.output, chunks, &plan->job, error)) return false;
    plan->rate = RenderRate(plan->clip, o.fps);
    plan->depth = RenderDepth(o.depth, plan->clip);
    if (!ReadModule(o, plan, error)) return false;

    JobRecord& r = plan->record;
    r.tool = std::string("quorvel ") + QUORVEL_VERSION;
    r.tool_build = OwnBuild();
    r.input = o.input;
    r.input_identity = IdentifyInput(plan->clip.files);
    r.output = o.output;
    r.first = chunks.first;
    r.last = chunks.last;
    r.chunk = chunks.size;
    r.options = IdentityOptions(args.render_options);
    return true;
}

std::string CheckIdentity(const JobPlan& plan, Job* job, JobRecord* record)
{
    JobRecord folder;
    std::string error;
    if (!plan.job.Folder().ReadRecord(&folder, &error)) return error;
    error = JobMismatch(folder, plan.record, plan.job.chunks);
    if (error.empty() && job) {
        *job = plan.job;
        job->id = folder.id;
    }
    if (error.empty() && record) *record = folder;
    return error;
}

}  // namespace quorvel
