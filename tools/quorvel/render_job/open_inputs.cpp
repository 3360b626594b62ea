#include "tools/quorvel/render_job/open_inputs.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/render_job/report.h"

namespace quorvel {

namespace {

// Said even with --quiet: the output's timing is not the file's frame by
// frame. (A steady file conformed to another --fps is what was asked for,
// and goes unsaid.)
void WarnOfVariableRate(const std::string& input, const ClipInfo& clip)
{
    if (!clip.conformed || !clip.variable_rate) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  double(clip.frame_count) * double(clip.rate.den) / double(clip.rate.num));
    PrintError(ShownName(input) + " has a variable frame rate: its " +
               std::to_string(clip.source_frames) + " frames are placed by their times on " +
               std::to_string(clip.frame_count) + " frames at " + RateText(clip.rate) + " fps (" +
               seconds + " s): " + std::to_string(clip.repeated) + " repeated, " +
               std::to_string(clip.dropped) + " dropped");
}

// Quarter turns are applied as the frames are read; another turn a player
// would make is not, which is said.
void WarnOfTurn(const std::string& input, const ClipInfo& clip)
{
    if (clip.unapplied_turn == 0) return;
    const double turn = clip.unapplied_turn;
    PrintError("warning: " + ShownName(input) + " is turned " +
               std::to_string(std::lround(std::abs(turn))) + " degrees " +
               (turn > 0 ? "clockwise" : "counterclockwise") +
               " for display; only quarter turns are applied, so it is rendered as stored");
}

}  // namespace

Rate RenderRate(const ClipInfo& clip, Rate fps)
{
    return clip.rate_known ? clip.rate : fps;
}

ohost::Depth RenderDepth(int depth, const ClipInfo& clip)
{
    return depth == 8    ? ohost::Depth::k8
           : depth == 16 ? ohost::Depth::k16
           : depth == 32 ? ohost::Depth::kFloat
                         : clip.native_depth;
}

bool FramesToRender(const RenderOptions& o, const ClipInfo& clip, A_long* first, A_long* last,
                    std::string* error)
{
    *first = 0;
    *last = clip.frame_count - 1;
    if (!o.has_frames) return true;
    const int64_t a = o.frames_from - clip.first_number, b = o.frames_to - clip.first_number;
    if (a < 0 || b >= clip.frame_count) {
        *error = "frames " + std::to_string(o.frames_from) + "-" + std::to_string(o.frames_to) +
                 " are outside the clip (frames " + std::to_string(clip.first_number) + "-" +
                 std::to_string(int64_t{clip.first_number} + clip.frame_count - 1) + ")";
        return false;
    }
    *first = static_cast<A_long>(a);
    *last = static_cast<A_long>(b);
    return true;
}

bool OpenInputs(const RenderOptions& o, RenderInputs* in, std::string* error)
{
    in->module =
        ohost::Module::Load(o.module.empty() ? ohost::DefaultModulePath() : o.module, error);
    if (!in->module) return false;
    in->reader = OpenReader(o.input, ReadOptionsFor(o), error);
    if (!in->reader) return false;
    in->clip = in->reader->info();
    WarnOfVariableRate(o.input, in->clip);
    WarnOfTurn(o.input, in->clip);
    in->rate = RenderRate(in->clip, o.fps);
    in->tb = TimeBaseFor(in->rate);
    in->depth = RenderDepth(o.depth, in->clip);
    if (!FramesToRender(o, in->clip, &in->first, &in->last, error)) return false;
    if (int64_t{in->clip.frame_count} * in->tb.time_step > INT32_MAX) {
        *error =
            "the clip is too long for the host's 32-bit times at " + RateText(in->rate) + " fps";
        return false;
    }
    return true;
}

}  // namespace quorvel
