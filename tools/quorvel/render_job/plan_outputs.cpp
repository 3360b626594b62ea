#include "tools/quorvel/render_job/plan_outputs.h"

#include <cstdio>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/write/open_writer.h"

namespace quorvel {

namespace {

// Microseconds from timeline frame 0 to frame n, to nearest.
int64_t FrameStartUs(A_long n, Rate rate)
{
    const int64_t q = int64_t{n} * rate.den;  // n / rate = q / rate.num seconds
    return q / rate.num * 1000000 + ((q % rate.num) * 1000000 + rate.num / 2) / rate.num;
}

// The input's audio goes beside the frames of a video output; an image
// sequence holds none, which is said.
void PlanAudio(const RenderOptions& o, const RenderInputs& in, OutputInfo* info)
{
    if (!in.clip.has_audio || o.no_audio) return;
    if (IsVideoOutputExtension(ExtensionOf(o.output))) {
        info->audio_from = o.input;
        info->audio_start_us = in.clip.start_us + FrameStartUs(in.first, in.rate);
        info->audio_whole = in.first == 0 && in.last == in.clip.frame_count - 1;
    } else {
        std::fprintf(stderr,
                     "quorvel: %s has audio (%s); image sequences hold none, so it is not "
                     "written\n",
                     o.input.c_str(), in.clip.audio_codec.c_str());
    }
}

}  // namespace

OutputInfo OutputFrames(const ClipInfo& clip, ohost::Depth depth, Rate rate, int64_t first_number,
                        int64_t frame_count)
{
    OutputInfo info;
    info.width = clip.width;
    info.height = clip.height;
    info.depth = depth;
    info.rate = rate;
    info.first_number = static_cast<A_long>(first_number);
    info.frame_count = static_cast<A_long>(frame_count);
    return info;
}

bool PlanOutputs(const RenderOptions& o, const std::vector<std::string>& extra_targets,
                 const RenderInputs& in, RenderOutputs* out, std::string* error)
{
    OutputInfo info = OutputFrames(in.clip, in.depth, in.rate, in.clip.first_number + in.first,
                                   in.last - in.first + 1);
    info.tags = in.clip.tags;
    info.origin_x = in.clip.origin_x;
    info.origin_y = in.clip.origin_y;
    PlanAudio(o, in, &info);
    info.options = o.output_options;
    info.input_alpha = in.clip.has_alpha;
    if (in.clip.tags.rotated && ExtensionOf(o.output) == ".mkv") {
        std::fprintf(stderr,
                     "quorvel: warning: %s is turned for display, which .mkv cannot say here; "
                     "write .mp4 or .mov to keep it\n",
                     o.input.c_str());
    }
    out->name = o.output;
    out->overwrite = o.overwrite;
    out->writer = OpenWriter(o.output, info, error);
    if (!out->writer) return false;
    // Said even with --quiet, before anything is rendered.
    for (const std::string& warning : out->writer->Warnings()) {
        std::fprintf(stderr, "quorvel: warning: %s\n", warning.c_str());
    }
    std::vector<std::string> targets = out->writer->Targets();
    targets.insert(targets.end(), extra_targets.begin(), extra_targets.end());
    return CheckNotInputs(targets, in.clip.files, error) &&
           CheckTargets(targets, o.overwrite, error);
}

}  // namespace quorvel
