#include "tools/quorvel/write/video_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include "tools/quorvel/convert/sample_conversion.h"
#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/files/extensions.h"

namespace quorvel {

namespace {

bool Is(const VideoCodec& codec, const char* name) { return std::strcmp(codec.name, name) == 0; }

class Installed : public EncoderSupport {
public:
    bool Has(const std::string& encoder) const override
    {
        return avcodec_find_encoder_by_name(encoder.c_str()) != nullptr;
    }

    std::vector<std::string> PixelFormats(const std::string& encoder) const override
    {
        std::vector<std::string> names;
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
        // The list ends at AV_PIX_FMT_NONE. An unknown encoder, or one that lists no formats,
        // gives an empty result.
        for (const AVPixelFormat* f = codec ? codec->pix_fmts : nullptr; f && *f != AV_PIX_FMT_NONE;
             ++f) {
            names.push_back(av_get_pix_fmt_name(*f));
        }
        return names;
    }

    // x264 and x265 are asked by opening one on a small picture: whether a
    // depth is there is decided when the library is built.
    bool Opens(const std::string& encoder, const std::string& pix_fmt) const override
    {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av_get_pix_fmt(pix_fmt.c_str()));
        const bool deep = d && d->comp[0].depth > 8;
        if (!deep || (encoder != "libx264" && encoder != "libx265")) return true;
        return TryOpen(encoder, pix_fmt, "ultrafast", 64, 64);
    }

    // Only x265 refuses small pictures of a size x264 codes.
    bool OpensAt(const std::string& encoder, const std::string& pix_fmt, const std::string& preset,
                 int width, int height) const override
    {
        if (encoder != "libx265") return true;
        return TryOpen(encoder, pix_fmt, preset, width, height);
    }

private:
    static bool TryOpen(const std::string& encoder, const std::string& pix_fmt,
                        const std::string& preset, int width, int height)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context) return false;
        QuietLibraries();
        context->width = width;
        context->height = height;
        context->pix_fmt = av_get_pix_fmt(pix_fmt.c_str());
        context->time_base = AVRational{1, 24};
        context->thread_count = 1;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", preset.c_str(), 0);
        if (encoder == "libx265") av_dict_set(&options, "x265-params", "log-level=none", 0);
        const bool opens = avcodec_open2(context, codec, &options) >= 0;
        av_dict_free(&options);
        avcodec_free_context(&context);
        return opens;
    }
};

// "4:2:0" for YUV, "RGB" or "RGBA", "grey".
std::string Layout(const AVPixFmtDescriptor& d)
{
    // RGB is tested first: its chroma shifts are 0, so it would otherwise read as 4:4:4.
    if (d.flags & AV_PIX_FMT_FLAG_RGB) return (d.flags & AV_PIX_FMT_FLAG_ALPHA) ? "RGBA" : "RGB";
    // One component is grey alone, two are grey with alpha.
    if (d.nb_components <= 2) return "grey";
    // These are shifts, not divisors: 1 means half as many chroma samples in that direction.
    // yuv420p has 1 and 1, yuv422p has 1 and 0.
    const int w = d.log2_chroma_w, h = d.log2_chroma_h;
    if (w == 0 && h == 0) return "4:4:4";
    if (w == 1 && h == 0) return "4:2:2";
    if (w == 1 && h == 1) return "4:2:0";
    if (w == 2 && h == 0) return "4:1:1";
    return "4:1:0";
}

// The encoder's own pixel formats, without the deprecated full-range YUV
// ones (the range is a tag, set from the input's).
std::vector<std::string> Takes(const EncoderSupport& ffmpeg, const VideoCodec& codec)
{
    std::vector<std::string> formats;
    for (const std::string& f : ffmpeg.PixelFormats(codec.encoder)) {
        // Matches on the prefix, so yuvj420p is left out and yuv420p stays.
        if (f.compare(0, 4, "yuvj") != 0) formats.push_back(f);
    }
    return formats;
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    for (const std::string& s : list) {
        if (s == item) return true;
    }
    return false;
}

// The pixel format when the user names none: the profile's, or by the
// render's depth.
void DefaultPixelFormat(const OutputInfo& info, const EncoderSupport& ffmpeg, VideoFormat* format)
{
    const VideoCodec& codec = *format->codec;
    const bool deep = info.depth != ohost::Depth::k8;
    if (format->profile) {
        const std::string formats = format->profile->pix_fmts;
        // The profile's formats are separated by spaces and the first is the default. With a
        // single name find returns npos, and substr then takes the whole string.
        format->pix_fmt = formats.substr(0, formats.find(' '));
    } else if (Is(codec, "ffv1")) {
        // Both choices are RGB with alpha, at 16 or 8 bits, and are the two formats the video
        // writer repacks without libswscale.
        format->pix_fmt = deep ? "rgba64le" : "bgra";
    } else {
        // H.264 and HEVC: 4:2:0, at 10 bits when the render has more than 8
        // and the library codes them.
        const bool ten = deep && Contains(Takes(ffmpeg, codec), "yuv420p10le") &&
                         ffmpeg.Opens(codec.encoder, "yuv420p10le");
        // The trial opening runs only for a deep render whose encoder lists the 10-bit format. If
        // any of the three tests fails the output is 8-bit, and Warn tells the user when the
        // render had more.
        format->pix_fmt = ten ? "yuv420p10le" : "yuv420p";
    }
}

// What the user is told when a choice of the extension's, the options' or
// the library's leaves out what the render has: its alpha, its fields, its
// depth.
void Warn(const std::string& path, const OutputInfo& info, VideoFormat* format)
{
    const std::string ext = ExtensionOf(path);
    const VideoCodec& codec = *format->codec;
    const std::string& forced = info.options.pix_fmt;
    // The alpha the extension's own codec keeps (.mp4 holds none whatever
    // the codec: nothing to say).
    const VideoCodec* own = CodecsFor(ext).front();
    if (info.input_alpha && !format->alpha && !own->long_gop) {
        const std::string label = format->profile ? format->profile->label : codec.label;
        const std::string keeper = Is(*own, "prores") ? "ProRes 4444" : own->label;
        format->warnings.push_back(
            "the input's alpha is not written: " +
            (forced.empty() ? label + " holds none (" + keeper + ", " + ext + "'s default, keeps it)"
                            : "--pix-fmt " + forced + " holds none"));
    }
    if (Is(codec, "hevc") && Interlaced(info.tags)) {
        // x265 codes fields only when given them one by one, as pictures of
        // half the height, which FFmpeg's decoder hands back as such: the
        // frames are coded whole, as progressive pictures.
        const bool h264_default = Is(*own, "h264");
        format->warnings.push_back(
            path + " is coded as whole frames: x265 codes no interlaced frames, so the input's field "
                   "order (" + FieldOrderText(info.tags) + ") is only tagged in the container; " +
            (h264_default ? "H.264 (" + ext + "'s default)" : std::string("H.264 (--codec h264)")) +
            (ext == ".mov" ? " and ProRes (.mov's default) code" : " codes") + " the fields");
    }
    if (info.depth == ohost::Depth::k8 || format->bits > 8 || !forced.empty()) return;
    const std::string depth = " (the render is " + DepthName(info.depth) + ")";
    if (format->profile) {
        format->warnings.push_back(path + " is 8-bit: " + format->profile->label + " holds 8 bits" +
                                   depth + "; --profile hqx or 444 keeps 10");
    } else {
        format->warnings.push_back(path + " is 8-bit: this FFmpeg's " + codec.encoder +
                                   " codes no 10-bit video" + depth +
                                   "; .mov as ProRes and .mkv as FFV1 keep the depth");
    }
}

// The user's --pix-fmt, if the codec takes it.
bool ForcedPixelFormat(const std::string& path, const OutputInfo& info,
                       const EncoderSupport& ffmpeg, VideoFormat* format, std::string* error)
{
    const VideoCodec& codec = *format->codec;
    const std::string& wanted = info.options.pix_fmt;
    const std::string cannot = "cannot write " + path + ": ";
    // Checked before the codec's own list, so that a misspelt name is reported as unknown and not
    // as unsupported by the codec.
    if (av_get_pix_fmt(wanted.c_str()) == AV_PIX_FMT_NONE) {
        *error = cannot + "FFmpeg knows no pixel format " + wanted;
        return false;
    }
    if (format->profile) {
        // The option check made sure one of the two default profiles takes it.
        if (!ProfileTakes(*format->profile, wanted)) {
            // ChooseVideoFormat asked with the flag for a deep render; the opposite flag gives the
            // other default profile. An 8-bit render, first asked with false, is asked with true
            // here.
            format->profile =
                ChosenProfile(codec, info.options, info.depth == ohost::Depth::k8);
        }
        format->pix_fmt = wanted;
        return true;
    }
    const std::vector<std::string> takes = Takes(ffmpeg, codec);
    // Codecs without profiles are held to the encoder's list, and then to the trial opening, since
    // a listed depth may still be absent from the library.
    if (!Contains(takes, wanted)) {
        *error = cannot + codec.label + " (" + codec.encoder + ") takes " + Either(takes) +
                 ", not " + wanted;
        return false;
    }
    if (!ffmpeg.Opens(codec.encoder, wanted)) {
        *error = cannot + "this FFmpeg's " + codec.encoder + " does not code " + wanted;
        return false;
    }
    format->pix_fmt = wanted;
    return true;
}

// Sizes an encoder cannot code.
bool CheckSize(const std::string& path, const OutputInfo& info, const VideoFormat& format,
               const AVPixFmtDescriptor& d, std::string* error)
{
    const VideoCodec& codec = *format.codec;
    const std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
    const std::string cannot = "cannot write " + path + ": ";
    if (codec.long_gop) {
        // x264 and x265 take whole chroma samples only.
        const bool odd_w = d.log2_chroma_w && info.width % 2;
        // A side matters only if chroma is halved along it. 1919x1080 is refused at 4:2:0 and
        // 4:2:2, 1920x1081 only at 4:2:0, and 4:4:4 takes both.
        const bool odd_h = d.log2_chroma_h && info.height % 2;
        if (odd_w || odd_h) {
            *error = cannot + codec.label + " at " + Layout(d) + " needs an even " +
                     (d.log2_chroma_h ? "width and height" : "width") + " (this is " + size +
                     "); add --pix-fmt yuv444p, or write .mov or .mkv";
            return false;
        }
    }
    // Either side being too small is enough: 1920x100 is refused.
    if (Is(codec, "dnxhr") && (info.width < 256 || info.height < 120)) {
        *error = cannot + "DNxHR needs at least 256x120 (this is " + size +
                 "); write ProRes (.mov's default) instead";
        return false;
    }
    return true;
}

// x265's smallest picture is not in its list of limits: it is asked, at
// the render's preset, only for pictures small enough to be refused (16 or
// 32 samples a side, by preset, in x265 3.5), and what it takes is found
// the same way, on squares up to the size every preset codes. A picture
// refused at every size is refused for another reason, which opening the
// encoder says.
bool CheckSmallest(const std::string& path, const OutputInfo& info, const VideoFormat& format,
                   const EncoderSupport& ffmpeg, std::string* error)
{
    constexpr int kCodedByAll = 64;
    const VideoCodec& codec = *format.codec;
    const int w = info.width, h = info.height;
    if (!codec.long_gop || (w >= kCodedByAll && h >= kCodedByAll)) return true;
    const std::string preset = info.options.preset.empty() ? "medium" : info.options.preset;
    if (ffmpeg.OpensAt(codec.encoder, format.pix_fmt, preset, w, h)) return true;
    int side = 8;
    while (side <= std::min(w, h) || !ffmpeg.OpensAt(codec.encoder, format.pix_fmt, preset,
                                                     std::max(side, w), std::max(side, h))) {
        side *= 2;
        if (side > kCodedByAll) return true;
    }
    const std::string ext = ExtensionOf(path);
    const bool h264_default = Is(*CodecsFor(ext).front(), "h264");
    *error = "cannot write " + path + ": " + codec.label +
             (info.options.preset.empty() ? "" : " at --preset " + preset) + " needs at least " +
             std::to_string(side) + "x" + std::to_string(side) + " (this is " + std::to_string(w) +
             "x" + std::to_string(h) + "); write H.264 (" +
             (h264_default ? ext + "'s default" : "--codec h264") + ") instead";
    return false;
}

// DNxHR is coded as whole frames only (FFmpeg's encoder codes fields for
// the older DNxHD alone); ProRes and H.264 code the fields.
bool CheckFields(const std::string& path, const OutputInfo& info, const VideoFormat& format,
                 std::string* error)
{
    const int order = info.tags.field_order;
    if (!Is(*format.codec, "dnxhr") || order == AV_FIELD_UNKNOWN || order == AV_FIELD_PROGRESSIVE) {
        return true;
    }
    *error = "cannot write " + path +
             ": DNxHR codes no interlaced video (the input is interlaced); write ProRes (.mov's "
             "default) or H.264 (--codec h264), which code the fields, instead";
    return false;
}

}  // namespace

const EncoderSupport& InstalledEncoders()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Installed installed;
    return installed;
}

std::string VideoFormat::Describe() const
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av_get_pix_fmt(pix_fmt.c_str()));
    // Without a codec or a known pixel format, as in a default VideoFormat, the bare format name
    // is all there is to show.
    if (!d || !codec) return pix_fmt;
    const std::string name = profile ? profile->label : codec->label;
    std::string text = std::to_string(bits) + "-bit " + Layout(*d) + " " + name;
    // For RGB the layout already reads RGBA, so alpha is added only for the others: yuva444p10le
    // gives 10-bit 4:4:4, the label, then the alpha.
    if (alpha && !rgb) text += " with alpha";
    if (rgb && Is(*codec, "ffv1")) text += " (lossless)";
    return text;
}

bool ChooseVideoFormat(const std::string& path, const OutputInfo& info,
                       const EncoderSupport& ffmpeg, VideoFormat* format, std::string* error)
{
    if (!CheckOutputOptions(path, info.options, error)) return false;
    const std::string ext = ExtensionOf(path);
    *format = VideoFormat();
    format->codec = ChosenCodec(ext, info.options);
    const VideoCodec& codec = *format->codec;
    if (!ffmpeg.Has(codec.encoder)) {
        std::vector<std::string> others;
        for (const VideoCodec* c : CodecsFor(ext)) {
            if (c != &codec && ffmpeg.Has(c->encoder)) others.push_back(c->name);
        }
        *error = "cannot write " + path + ": this FFmpeg has no " + codec.label + " encoder (" +
                 codec.encoder + ")" +
                 (others.empty() ? ", nor any other for " + ext
                                 : "; " + ext + " can be written as " + Either(others) +
                                       (info.options.codec.empty() ? " (--codec)" : ""));
        return false;
    }
    format->profile = ChosenProfile(codec, info.options, info.depth != ohost::Depth::k8);
    if (info.options.pix_fmt.empty()) {
        DefaultPixelFormat(info, ffmpeg, format);
    } else if (!ForcedPixelFormat(path, info, ffmpeg, format, error)) {
        return false;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(av_get_pix_fmt(format->pix_fmt.c_str()));
    if (!d) {
        *error = "cannot write " + path + ": FFmpeg knows no pixel format " + format->pix_fmt;
        return false;
    }
    format->bits = d->comp[0].depth;
    format->rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    format->alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (!CheckSize(path, info, *format, *d, error) || !CheckFields(path, info, *format, error) ||
        !CheckSmallest(path, info, *format, ffmpeg, error)) {
        return false;
    }
    Warn(path, info, format);
    return true;
}

}  // namespace quorvel
