// What a user chooses about an output file beyond its extension: the video
// codec, its quality and profile, the pixel format, and an image format's
// compression and sample depth. The extension still decides the container;
// these options are checked against it before anything is rendered.
//
// Only names and rules live here (no FFmpeg or OpenImageIO): what each
// extension can hold, which option applies to which codec or format, and
// the text `quorvel render --help` shows. The command line's values are read
// in render_job/output_option_values.h; what the installed libraries can do
// is checked where the files are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

struct OutputOptions {
    std::string codec;        // --codec: "prores", "h264"...; "" for the extension's own
    double crf = -1;          // --crf 0..51; < 0 when not given
    std::string preset;       // --preset, x264 and x265's names; "" for medium
    int64_t bitrate = 0;      // --bitrate in bits per second; 0 when not given
    std::string profile;      // --profile, ProRes or DNxHR; "" for the default
    std::string pix_fmt;      // --pix-fmt, FFmpeg's name; "" to choose by depth
    std::string compression;  // --compression, the image format's word or PNG level
    bool half = false;        // --half: OpenEXR channels as 16-bit floats
    int dpx_bits = 0;         // --dpx-bits 10 or 16; 0 for the render's depth
};

// A video codec the command writes.
struct VideoCodec {
    const char* name;     // as --codec takes it
    const char* label;    // as the summary and messages name it
    const char* encoder;  // FFmpeg's encoder
    bool long_gop;        // H.264, HEVC: --crf, --preset and --bitrate apply
    bool has_profiles;    // ProRes, DNxHR: --profile applies
};

// A profile of ProRes or DNxHR and the pixel formats it is coded from.
struct VideoProfile {
    const char* codec;     // VideoCodec::name
    const char* name;      // as --profile takes it
    const char* label;     // "ProRes 422 HQ"
    const char* value;     // the encoder's profile option
    const char* pix_fmts;  // FFmpeg's names, space separated; the first is the default
};

// The names the options take, for reading them: every codec, every
// profile of ProRes or DNxHR, x264's and x265's presets, and every image
// format's compression word (PNG's levels 0-9 aside).
std::vector<std::string> CodecNames();
std::vector<std::string> ProfileNames(const std::string& codec);
std::vector<std::string> PresetNames();
bool IsCompressionWord(const std::string& word);

const VideoCodec* FindVideoCodec(const std::string& name);
// The codecs a video extension holds, its default first; empty for others.
std::vector<const VideoCodec*> CodecsFor(const std::string& ext);
// The codec a video output is written with: --codec, or the extension's
// own. Null for an extension that is not video or a codec it does not hold.
const VideoCodec* ChosenCodec(const std::string& ext, const OutputOptions& options);

const VideoProfile* FindProfile(const std::string& codec, const std::string& name);
// The profile a ProRes or DNxHR output is written with: --profile, or the
// default for the render (ProRes 4444; DNxHR HQ for 8-bit renders, HQX
// for deeper ones). Null for codecs without profiles.
const VideoProfile* ChosenProfile(const VideoCodec& codec, const OutputOptions& options,
                                  bool deep_render);
// Whether a profile's pixel formats include `pix_fmt`.
bool ProfileTakes(const VideoProfile& profile, const std::string& pix_fmt);

// Refuses what output `path` cannot be written with: a codec its container
// does not hold, an option for another codec or format, a compression the
// format does not have. One line naming what would work.
bool CheckOutputOptions(const std::string& path, const OutputOptions& options,
                        std::string* error);

// The options' lines of `quorvel render --help`.
void PrintOutputOptions(FILE* to);

// "a, b or c", for messages.
std::string Either(const std::vector<std::string>& words);

}  // namespace quorvel
