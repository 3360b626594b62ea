#include "tools/quorvel/render_job/output_option_values.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "tools/quorvel/render_job/option_values.h"

namespace quorvel {

namespace {

std::string Lower(std::string s)
{
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
    // behaviour is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Among(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names) {
        if (n == name) return true;
    }
    return false;
}

// 8M, 2500k, 1.5M, 800000: bits per second, 10 kbit/s to 100 Gbit/s.
NumberRead ParseBitrate(const std::string& text, int64_t* bits)
{
    double scale = 1;
    std::string number = text;
    const char unit = text.empty() ? '\0' : text.back();
    if (unit == 'k' || unit == 'K' || unit == 'm' || unit == 'M' || unit == 'g' || unit == 'G') {
        scale = unit == 'k' || unit == 'K' ? 1e3 : unit == 'm' || unit == 'M' ? 1e6 : 1e9;
        number.pop_back();
    }
    double v = 0;
    const NumberRead read = ReadDecimal(number, &v);
    if (read != NumberRead::kRead) return read;
    v *= scale;
    if (v < 1e4 || v > 1e11) return NumberRead::kOutside;
    *bits = std::llround(v);
    return NumberRead::kRead;
}

}  // namespace

bool IsOutputOption(const std::string& name)
{
    // These names must match the branches of SetOutputOption: one missing here is reported as
    // unknown by the parser and never gets there.
    return name == "codec" || name == "crf" || name == "preset" || name == "bitrate" ||
           name == "profile" || name == "pix-fmt" || name == "compression" || name == "dpx-bits";
}

bool* OutputFlag(const std::string& name, OutputOptions* o)
{
    return name == "half" ? &o->half : nullptr;
}

bool SetOutputOption(const std::string& name, const std::string& text, OutputOptions* o,
                     std::string* error)
{
    const std::string value = Lower(text);
    std::string expected;
    if (name == "codec") {
        if (FindVideoCodec(value)) {
            o->codec = value;
            return true;
        }
        expected = Either(CodecNames());
    } else if (name == "crf") {
        double v = -1;
        const NumberRead read = ReadDecimal(text, &v);
        if (read == NumberRead::kRead && v >= 0 && v <= 51) {
            o->crf = v;
            return true;
        }
        if (read != NumberRead::kMalformed) {
            *error = "--crf " + text + " is outside 0 (best) to 51 (smallest)";
            return false;
        }
        expected = "0, best, to 51, smallest";
    } else if (name == "preset") {
        if (Among(PresetNames(), value)) {
            o->preset = value;
            return true;
        }
        expected = Either(PresetNames());
    } else if (name == "bitrate") {
        const NumberRead read = ParseBitrate(text, &o->bitrate);
        if (read == NumberRead::kRead) return true;
        if (read == NumberRead::kOutside) {
            *error = "--bitrate " + text + " is outside 10k to 100G bits per second";
            return false;
        }
        expected = "bits per second, such as 8M or 2500k";
    } else if (name == "profile") {
        if (Among(ProfileNames("prores"), value) || Among(ProfileNames("dnxhr"), value)) {
            o->profile = value;
            return true;
        }
        expected = "ProRes: " + Either(ProfileNames("prores")) +
                   "; DNxHR: " + Either(ProfileNames("dnxhr"));
    } else if (name == "pix-fmt") {
        bool plain = !value.empty();
        for (char c : value) plain &= std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (plain) {
            o->pix_fmt = value;
            return true;
        }
        expected = "an FFmpeg pixel format such as yuv420p";
    } else if (name == "compression") {
        const bool level = value.size() == 1 && value[0] >= '0' && value[0] <= '9';
        if (level || IsCompressionWord(value)) {
            o->compression = value;
            return true;
        }
        expected = "0-9 for PNG; none, lzw or zip for TIFF; none, zip, zips, piz, dwaa or dwab "
                   "for OpenEXR";
    } else if (name == "dpx-bits") {
        if (value == "10" || value == "16") {
            o->dpx_bits = value == "10" ? 10 : 16;
            return true;
        }
        expected = "10 or 16";
    } else {
        *error = "unknown option '--" + name + "'";
        return false;
    }
    *error = "malformed value '" + text + "' for --" + name + " (" + expected + ")";
    return false;
}

}  // namespace quorvel
