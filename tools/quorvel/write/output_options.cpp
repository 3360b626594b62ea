/*
 * Holds the rules for output options as constant tables of codecs, containers, profiles and image
 * compressions, with lookups over them. CheckOutputOptions is the gate: it finds the kind of
 * output from the extension, refuses options of the other kind, then tests the remaining values
 * against the tables. ChosenCodec and ChosenProfile resolve defaults and serve both that check and
 * callers. The pointers they return lead into the static tables, so they stay valid and nobody
 * frees them. The tables are linked by name, so a name must be spelled alike in each.
 */
#include "tools/quorvel/write/output_options.h"

#include <cstring>
#include <iterator>

#include "tools/quorvel/files/extensions.h"

namespace quorvel {

namespace {

// The extension's own codec comes first.
const VideoCodec kCodecs[] = {
    {"prores", "ProRes", "prores_ks", false, true},
    {"h264", "H.264", "libx264", true, false},
    {"hevc", "HEVC", "libx265", true, false},
    {"dnxhr", "DNxHR", "dnxhd", false, true},
    {"ffv1", "FFV1", "ffv1", false, false},
};

// Each word in codecs must be a name in kCodecs: CodecsFor stores what FindVideoCodec returns for
// it, and its users dereference that without a test.
struct Container {
    const char* ext;
    const char* codecs;  // space separated, the default first
};
const Container kContainers[] = {
    {".mp4", "h264 hevc"},
    {".mov", "prores h264 hevc dnxhr"},
    {".mkv", "ffv1 h264 hevc"},
};

// ProRes is coded from 10-bit 4:2:2, or 4:4:4 with or without alpha; DNxHR
// from 8-bit 4:2:2 (LB, SQ, HQ), 10-bit 4:2:2 (HQX) or 10-bit 4:4:4 (444).
const VideoProfile kProfiles[] = {
    {"prores", "proxy", "ProRes 422 Proxy", "proxy", "yuv422p10le"},
    {"prores", "lt", "ProRes 422 LT", "lt", "yuv422p10le"},
    {"prores", "standard", "ProRes 422", "standard", "yuv422p10le"},
    {"prores", "hq", "ProRes 422 HQ", "hq", "yuv422p10le"},
    {"prores", "4444", "ProRes 4444", "4444", "yuva444p10le yuv444p10le"},
    {"prores", "4444xq", "ProRes 4444 XQ", "4444xq", "yuva444p10le yuv444p10le"},
    {"dnxhr", "lb", "DNxHR LB", "dnxhr_lb", "yuv422p"},
    {"dnxhr", "sq", "DNxHR SQ", "dnxhr_sq", "yuv422p"},
    {"dnxhr", "hq", "DNxHR HQ", "dnxhr_hq", "yuv422p"},
    {"dnxhr", "hqx", "DNxHR HQX", "dnxhr_hqx", "yuv422p10le"},
    {"dnxhr", "444", "DNxHR 444", "dnxhr_444", "yuv444p10le gbrp10le"},
};

// x264's and x265's names for their speed and size trade-offs.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow", "placebo"};

// The compressions of each image format, as --compression takes them.
struct ImageCompression {
    const char* ext;
    const char* label;
    const char* words;  // "" for PNG's levels
};
// Both TIFF spellings need a row because extensions are compared whole. A format with no row, such
// as .dpx, takes no --compression.
const ImageCompression kCompressions[] = {
    {".png", "PNG", ""},
    {".tif", "TIFF", "none lzw zip"},
    {".tiff", "TIFF", "none lzw zip"},
    {".exr", "OpenEXR", "none zip zips piz dwaa dwab"},
};

// Splits at spaces, and a run of spaces counts as one: "none lzw zip" gives three words and ""
// gives none.
std::vector<std::string> Words(const char* list)
{
    std::vector<std::string> words;
    const char* p = list;
    while (*p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        // After trailing spaces the start is already the end of the text, and no empty word is
        // added.
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

// Compares whole words, since a plain text search would find yuv422p inside yuv422p10le, or zip
// inside zips. An empty word matches nothing.
bool HasWord(const char* list, const std::string& word)
{
    for (const std::string& w : Words(list)) {
        if (w == word) return true;
    }
    return false;
}

const ImageCompression* CompressionsOf(const std::string& ext)
{
    for (const ImageCompression& c : kCompressions) {
        if (ext == c.ext) return &c;
    }
    return nullptr;
}

// Exactly one digit: "9" passes, "10" fails on its length and "x" on its range.
bool IsPngLevel(const std::string& value)
{
    return value.size() == 1 && value[0] >= '0' && value[0] <= '9';
}

std::string NamesOf(const std::vector<const VideoCodec*>& codecs)
{
    std::vector<std::string> names;
    for (const VideoCodec* c : codecs) names.push_back(c->name);
    return Either(names);
}

// The extensions that hold `codec`: ".mov or .mkv".
std::string ContainersOf(const std::string& codec)
{
    // Walks kContainers in reverse of its usual use, from codec to extensions: h264 gives ".mp4,
    // .mov or .mkv", and a codec in no container gives empty text.
    std::vector<std::string> exts;
    for (const Container& c : kContainers) {
        if (HasWord(c.codecs, codec)) exts.push_back(c.ext);
    }
    return Either(exts);
}

}  // namespace

std::vector<std::string> CodecNames()
{
    std::vector<std::string> names;
    for (const VideoCodec& c : kCodecs) names.push_back(c.name);
    return names;
}

std::vector<std::string> ProfileNames(const std::string& codec)
{
    std::vector<std::string> names;
    for (const VideoProfile& p : kProfiles) {
        if (codec == p.codec) names.push_back(p.name);
    }
    return names;
}

std::vector<std::string> PresetNames()
{
    return std::vector<std::string>(std::begin(kPresets), std::end(kPresets));
}

// Tells only that some image format knows the word, not that the chosen one does;
// CheckOutputOptions decides that. The PNG row has no words and so never matches.
bool IsCompressionWord(const std::string& word)
{
    for (const ImageCompression& c : kCompressions) {
        if (HasWord(c.words, word)) return true;
    }
    return false;
}

const VideoCodec* FindVideoCodec(const std::string& name)
{
    for (const VideoCodec& c : kCodecs) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// An empty result doubles as the test for "not a video extension" in CheckOutputOptions.
std::vector<const VideoCodec*> CodecsFor(const std::string& ext)
{
    std::vector<const VideoCodec*> codecs;
    for (const Container& c : kContainers) {
        if (ext != c.ext) continue;
        for (const std::string& name : Words(c.codecs)) codecs.push_back(FindVideoCodec(name));
    }
    return codecs;
}

const VideoCodec* ChosenCodec(const std::string& ext, const OutputOptions& options)
{
    // The list starts with the default, so an empty --codec takes the first entry: .mov gives
    // prores. A named codec must be in the list, so ffv1 with .mov gives null.
    for (const VideoCodec* c : CodecsFor(ext)) {
        if (options.codec.empty() || options.codec == c->name) return c;
    }
    return nullptr;
}

// The codec is part of the key because names repeat: hq is a profile of both prores and dnxhr.
const VideoProfile* FindProfile(const std::string& codec, const std::string& name)
{
    for (const VideoProfile& p : kProfiles) {
        if (codec == p.codec && name == p.name) return &p;
    }
    return nullptr;
}

const VideoProfile* ChosenProfile(const VideoCodec& codec, const OutputOptions& options,
                                  bool deep_render)
{
    if (!codec.has_profiles) return nullptr;
    // A name the codec lacks gives null here. CheckOutputOptions refuses such a name before it
    // calls this, and other callers need that check first.
    if (!options.profile.empty()) return FindProfile(codec.name, options.profile);
    // The names are C strings, so == would compare addresses. Render depth plays no part for
    // ProRes; the line after serves DNxHR, the one other codec with profiles.
    if (std::strcmp(codec.name, "prores") == 0) return FindProfile("prores", "4444");
    return FindProfile("dnxhr", deep_render ? "hqx" : "hq");
}

bool ProfileTakes(const VideoProfile& profile, const std::string& pix_fmt)
{
    return HasWord(profile.pix_fmts, pix_fmt);
}

// The order of the tests is part of the logic: later ones rely on what earlier ones ruled out, and
// the first to fail writes the one message.
bool CheckOutputOptions(const std::string& path, const OutputOptions& o, std::string* error)
{
    const std::string ext = ExtensionOf(path);
    const std::string cannot = "cannot write " + path + ": ";
    const std::vector<const VideoCodec*> codecs = CodecsFor(ext);
    const bool video = !codecs.empty();
    // Options for the other kind of output.
    const char* video_only = !o.codec.empty()     ? "--codec"
                             : o.crf >= 0         ? "--crf"
                             : !o.preset.empty()  ? "--preset"
                             : o.bitrate > 0      ? "--bitrate"
                             : !o.profile.empty() ? "--profile"
                             : !o.pix_fmt.empty() ? "--pix-fmt"
                                                  : nullptr;
    // Only the first option in the chain is named, even if several were given. A --crf of 0 counts
    // as given, since unset is negative, while a bitrate of 0 counts as unset.
    if (!video && video_only) {
        *error = std::string(video_only) + " is for video outputs (.mp4, .mov, .mkv), not " +
                 (ext.empty() ? "this output" : ext);
        return false;
    }
    const char* image_only = !o.compression.empty() ? "--compression"
                             : o.half               ? "--half"
                             : o.dpx_bits           ? "--dpx-bits"
                                                    : nullptr;
    if (video && image_only) {
        *error = std::string(image_only) + " is for image outputs (" +
                 (o.half ? ".exr" : o.dpx_bits ? ".dpx" : ".png, .tif, .exr") + "), not " + ext;
        return false;
    }
    if (video) {
        const VideoCodec* codec = ChosenCodec(ext, o);
        // The extension is known to be a video one by now, so null can only mean that --codec
        // named something this container does not hold.
        if (!codec) {
            *error = cannot + ext + " holds " + NamesOf(codecs) + ", not " + o.codec + " (" +
                     o.codec + " goes in " + ContainersOf(o.codec) + ")";
            return false;
        }
        // The parenthesis opened here is closed by each message that appends this text. With --crf
        // on a plain .mov the result reads "--crf is for h264 and hevc (.mov is written as ProRes;
        // add --codec h264 or --codec hevc)".
        const std::string as = std::string(" (") + ext + " is written as " + codec->label;
        // Tests the codec in effect, not the one typed: .mov and .mkv default to codecs without
        // these options, so there --crf needs a --codec beside it.
        if (!codec->long_gop && (o.crf >= 0 || !o.preset.empty() || o.bitrate > 0)) {
            *error = std::string(o.crf >= 0 ? "--crf" : !o.preset.empty() ? "--preset" : "--bitrate") +
                     " is for h264 and hevc" + as + "; add --codec h264 or --codec hevc)";
            return false;
        }
        if (o.crf >= 0 && o.bitrate > 0) {
            *error = "--crf and --bitrate are two ways to set the quality; give one of them";
            return false;
        }
        if (!o.profile.empty()) {
            if (!codec->has_profiles) {
                *error = "--profile is for prores and dnxhr" + as +
                         (codec->long_gop ? "; its profile follows --pix-fmt)" : ")");
                return false;
            }
            // Must stay ahead of the pixel format test, which dereferences the chosen profile; an
            // unknown name would make that pointer null.
            if (!FindProfile(codec->name, o.profile)) {
                *error = std::string(codec->label) + " has no profile " + o.profile + " (" +
                         Either(ProfileNames(codec->name)) + ")";
                return false;
            }
        }
        // Codecs without profiles have no list of pixel formats here, so their --pix-fmt passes
        // this function untested.
        if (codec->has_profiles && !o.pix_fmt.empty()) {
            // Whatever the render's depth: a default profile decided by depth
            // takes no pixel format the other would not name.
            const VideoProfile* profile = ChosenProfile(*codec, o, false);
            const VideoProfile* deep = ChosenProfile(*codec, o, true);
            // With --profile given both pointers are the same. Without it, DNxHR accepts yuv422p
            // through HQ and yuv422p10le through HQX, while yuv444p10le fits neither and is
            // refused.
            if (!ProfileTakes(*profile, o.pix_fmt) && !ProfileTakes(*deep, o.pix_fmt)) {
                // Gathers the codec's profiles that would take the format, for a hint: yuv444p10le
                // with DNxHR yields "--profile 444 takes it". If none does, the hint is dropped.
                std::vector<std::string> fits;
                for (const VideoProfile& p : kProfiles) {
                    if (std::strcmp(p.codec, codec->name) == 0 && ProfileTakes(p, o.pix_fmt)) {
                        fits.push_back(p.name);
                    }
                }
                *error = cannot + profile->label + " is coded from " +
                         Either(Words(profile->pix_fmts)) + ", not " + o.pix_fmt +
                         (fits.empty() ? std::string()
                                       : " (--profile " + Either(fits) + " takes it)");
                return false;
            }
        }
        // Video ends here, so the tests below see only outputs that are not video.
        return true;
    }
    if (!o.compression.empty()) {
        const ImageCompression* c = CompressionsOf(ext);
        if (!c) {
            *error = "--compression is for .png, .tif and .exr outputs, not " + ext;
            return false;
        }
        // An empty word list marks the format that takes levels, so "5" is tested as a digit for
        // .png and as a word for .exr, where it fails.
        const bool fits = *c->words ? HasWord(c->words, o.compression) : IsPngLevel(o.compression);
        if (!fits) {
            *error = std::string(c->label) + " has no compression " + o.compression + " (" +
                     (*c->words ? Either(Words(c->words)) : "a level from 0 to 9") + ")";
            return false;
        }
    }
    // These two options belong to a single format each, so the extension is compared directly
    // instead of through a table.
    if (o.half && ext != ".exr") {
        *error = "--half is for .exr outputs, not " + ext;
        return false;
    }
    if (o.dpx_bits && ext != ".dpx") {
        *error = "--dpx-bits is for .dpx outputs, not " + ext;
        return false;
    }
    return true;
}

std::string Either(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word is joined with "or" and those before it with commas: one word stands
        // alone, two give "a or b", three "a, b or c".
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

// This text is written by hand, not built from the tables, so a codec, profile, preset or
// compression added there must be added here as well, and so must a changed default.
void PrintOutputOptions(FILE* to)
{
    std::fputs("output options (by extension: .mp4 h264|hevc, .mov prores|h264|hevc|dnxhr,\n"
               "                .mkv ffv1|h264|hevc; the first is the default):\n",
               to);
    std::fputs(
        "  --codec NAME         prores, h264, hevc, dnxhr or ffv1, where the container holds it\n"
        "  --crf N              h264, hevc: quality, 0 (best) to 51 (smallest); default 18\n"
        "                       for h264, 22 for hevc\n"
        "  --preset NAME        h264, hevc: ultrafast ... medium (default) ... veryslow, placebo\n"
        "  --bitrate R          h264, hevc: an average rate instead of --crf, such as 8M\n"
        "  --profile NAME       prores: proxy, lt, standard, hq, 4444 (default), 4444xq;\n"
        "                       dnxhr: lb, sq, hq, hqx, 444 (default hq, or hqx for 16-bit\n"
        "                       and float renders)\n"
        "  --pix-fmt NAME       force an FFmpeg pixel format the codec takes (yuv420p for\n"
        "                       old players); default: by the render's depth, 10 bits for\n"
        "                       16-bit and float renders where the codec has them\n"
        "  --compression C      .png: 0-9; .tif: none, lzw, zip (default);\n"
        "                       .exr: none, zip (default), zips, piz, dwaa, dwab\n"
        "  --half               .exr: half-float channels (default: float)\n"
        "  --dpx-bits 10|16     .dpx: bits per sample (default 8 for 8-bit renders, else 16)\n",
        to);
}

}  // namespace quorvel
