/*
 * Opens what a render reads and settles its frames, rate and depth before any output exists.
 * OpenInputs loads the module, opens the reader, copies its ClipInfo, and derives the rest from
 * that copy: the rate first, then the time base, which the final length check needs. The three
 * small functions hold the rules for choosing between an option and the footage's own value.
 */
#include "tools/quorvel/render_job/open_inputs.h"

#include <climits>
#include <cstdio>

#include "tools/quorvel/read/open_reader.h"

namespace quorvel {

namespace {

// Said even with --quiet: the output's timing is not the file's frame by
// frame. (A steady file conformed to another --fps is what was asked for,
// and goes unsaid.)
void WarnOfVariableRate(const std::string& input, const ClipInfo& clip)
{
    if (!clip.conformed || !clip.variable_rate) return;
    // The seconds are frames divided by rate: 300 frames at 30000/1001 fps are 300 * 1001 / 30000
    // = 10.010 s.
    std::fprintf(stderr,
                 "quorvel: %s has a variable frame rate: its %d frames are placed by their "
                 "times on %d frames at %s fps (%.3f s)\n",
                 input.c_str(), clip.source_frames, clip.frame_count, RateText(clip.rate).c_str(),
                 double(clip.frame_count) * double(clip.rate.den) / double(clip.rate.num));
}

}  // namespace

Rate RenderRate(const ClipInfo& clip, Rate fps)
{
    return clip.rate_known ? clip.rate : fps;
}

ohost::Depth RenderDepth(int depth, const ClipInfo& clip)
{
    // Any depth other than 8, 16 or 32 falls through to the clip's own.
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
    // The option counts in the clip's own numbering, the render from 0. For a clip whose first
    // number is 1001, 1005-1010 becomes 4 to 9. SetFrames has already refused a range that runs
    // backwards, so testing the two outer ends is enough.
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
    // Kept as a copy because the reader is later moved into the frame cache, while the clip's size
    // is still needed.
    in->clip = in->reader->info();
    WarnOfVariableRate(o.input, in->clip);
    in->rate = RenderRate(in->clip, o.fps);
    in->tb = TimeBaseFor(in->rate);
    in->depth = RenderDepth(o.depth, in->clip);
    if (!FramesToRender(o, in->clip, &in->first, &in->last, error)) return false;
    // The whole clip is measured, even when a few frames are asked for. With a time_step of 1001,
    // 2145338 frames fit and one more does not. The product is taken in 64 bits so that it cannot
    // wrap before the comparison.
    if (int64_t{in->clip.frame_count} * in->tb.time_step > INT32_MAX) {
        *error =
            "the clip is too long for the host's 32-bit times at " + RateText(in->rate) + " fps";
        return false;
    }
    return true;
}

}  // namespace quorvel
