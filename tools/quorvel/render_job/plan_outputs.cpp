#include "tools/quorvel/render_job/plan_outputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/footage/timecode.h"
#include "tools/quorvel/render_job/report.h"
#include "tools/quorvel/write/open_writer.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// Microseconds from timeline frame 0 to frame n, to nearest.
int64_t FrameStartUs(A_long n, Rate rate)
{
    const int64_t q = int64_t{n} * rate.den;  // n / rate = q / rate.num seconds
    return q / rate.num * 1000000 + ((q % rate.num) * 1000000 + rate.num / 2) / rate.num;
}

// A video output carries the input's other streams beside the frames.
void PlanOtherStreams(const RenderOptions& o, const RenderInputs& in, OutputInfo* info)
{
    if (in.clip.other_streams.empty() || !IsVideoOutputExtension(ExtensionOf(o.output))) return;
    info->streams_from = o.input;
    info->streams_start_us = in.clip.start_us + FrameStartUs(in.first, in.rate);
    info->streams_whole = in.first == 0 && in.last == in.clip.frame_count - 1;
    info->with_audio = !o.no_audio;
}

// The label of the output's first frame, counted at the render's rate.
std::string OutputTimecode(const RenderInputs& in)
{
    Timecode tc;
    if (in.clip.timecode.empty() || !Timecode::Parse(in.clip.timecode, in.clip.timecode_rate, &tc)) {
        return "";
    }
    return tc.At(in.rate).Plus(in.first).Text();
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// "audio (pcm_s16le, flac), subtitles (subrip) and an attachment (ttf)":
// the streams by kind, in the order their kinds first come, the timecode
// when there is one, and the picture's tags given.
std::string Described(const std::vector<OtherStream>& streams, const std::string& timecode,
                      const std::vector<std::string>& tags)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
    for (const OtherStream& s : streams) {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const auto& k) { return k.first == s.kind; });
        if (it == kinds.end()) it = kinds.insert(kinds.end(), {s.kind, {}});
        it->second.push_back(s.codec);
    }
    std::vector<std::string> parts;
    for (const auto& [kind, codecs] : kinds) {
        const bool one = codecs.size() == 1;
        const std::string name = kind == "attachment" ? (one ? "an attachment" : "attachments")
                                 : kind == "video"    ? (one ? "a video stream" : "video streams")
                                 : kind == "subtitle" ? "subtitles"
                                                      : kind;
        std::string list;
        for (const std::string& c : codecs) list += (list.empty() ? "" : ", ") + c;
        parts.push_back(name + " (" + list + ")");
    }
    if (!timecode.empty()) parts.push_back("a start timecode (" + timecode + ")");
    parts.insert(parts.end(), tags.begin(), tags.end());
    return Listed(parts);
}

// What of the picture's tags the output has no place for: HDR10's
// metadata (image sequences), the field order (OpenEXR, PNG, TIFF, .raw).
std::vector<std::string> TagsLeftOut(const VideoTags& tags, const FrameWriter& writer)
{
    std::vector<std::string> parts;
    if (!writer.HoldsHdr() && !HdrText(tags).empty()) parts.push_back(HdrText(tags));
    if (!writer.HoldsFieldOrder() && Interlaced(tags)) {
        parts.push_back("a field order (" + FieldOrderText(tags) + ")");
    }
    return parts;
}

// One line for what of the input the output does not hold: the other
// streams a video's container cannot take (or all of them, for an image
// sequence), and a timecode or tags it has no place for. --no-audio leaves
// the audio out as asked, unsaid.
void SayLeftOut(const RenderOptions& o, const RenderInputs& in, const OutputInfo& info,
                const FrameWriter& writer)
{
    const bool video = IsVideoOutputExtension(ExtensionOf(o.output));
    std::vector<OtherStream> streams;
    if (video) {
        streams = writer.LeftOut();
    } else {
        for (const OtherStream& s : in.clip.other_streams) {
            if (!(o.no_audio && s.kind == "audio")) streams.push_back(s);
        }
    }
    const std::string timecode = writer.HoldsTimecode() ? "" : info.timecode;
    const std::vector<std::string> tags = TagsLeftOut(info.tags, writer);
    const size_t count = streams.size() + (timecode.empty() ? 0 : 1) + tags.size();
    if (count == 0) return;
    const bool one = count == 1;
    const std::string holder = video ? ShownName(o.output) + " cannot hold " + (one ? "it" : "them")
                               : timecode.empty() && tags.empty()
                                   ? std::string("image sequences hold none")
                                   : ExtensionOf(o.output) + " files hold none";
    PrintError(ShownName(o.input) + " has " + Described(streams, timecode, tags) + "; " + holder +
               ", so " + (one ? "it is" : "they are") + " not written");
}

// The journal goes where the output does; a folder that does not exist is
// the writer's to refuse.
bool StartJournal(const std::string& output, std::unique_ptr<RenderJournal>* journal,
                  std::string* error)
{
    const fs::path path(output);
    std::error_code ec;
    if (!path.parent_path().empty() && !fs::is_directory(path.parent_path(), ec)) return true;
    std::string why;
    *journal = RenderJournal::Start(path.parent_path().string(), path.filename().string(), &why);
    if (*journal || why.empty()) return true;
    *error = why;
    return false;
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
    info.timecode = OutputTimecode(in);
    PlanOtherStreams(o, in, &info);
    info.options = o.output_options;
    info.input_alpha = in.clip.has_alpha;
    out->name = o.output;
    out->overwrite = o.overwrite;
    if (!StartJournal(o.output, &out->journal, error)) return false;
    info.journal = out->journal.get();
    out->writer = OpenWriter(o.output, info, error);
    if (!out->writer) return false;
    SayLeftOut(o, in, info, *out->writer);
    // Said even with --quiet, before anything is rendered.
    for (const std::string& warning : out->writer->Warnings()) PrintError("warning: " + warning);
    std::vector<std::string> targets = out->writer->Targets();
    targets.insert(targets.end(), extra_targets.begin(), extra_targets.end());
    if (!o.save_look.empty()) targets.push_back(o.save_look);
    return CheckNotInputs(targets, in.clip.files, error) &&
           CheckTargets(targets, o.overwrite, error);
}

}  // namespace quorvel
