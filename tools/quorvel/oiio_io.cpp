// Image sequences through OpenImageIO: PNG, TIFF, OpenEXR and DPX.
//
// Pixel values pass unchanged: alpha is never associated or dissociated
// (OpenImageIO would premultiply unassociated PNG and TIFF data on reading
// and divide it out on writing; the "oiio:UnassociatedAlpha" hint turns both
// off), and no colour space is converted.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "tools/quorvel/convert.h"
#include "tools/quorvel/sequence_files.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace {

// Newlines and spaces are trimmed from the end before inner newlines become spaces, so the result
// carries no trailing blank. Text that is empty or all blanks gives the fixed message, so callers
// can append the result after a colon without checking it.
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text.empty() ? "the file is damaged or truncated" : text;
}

// libpng prints its own line on stderr before OpenImageIO sees a damaged
// file, so PNG files are checked first: every chunk complete, its CRC right,
// and the file ending in IEND.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    // Built on the first call and only read afterwards. Initialisation of a function-local static
    // is thread-safe, so frames may be checked on several threads at once. Entry n is what byte
    // value n leaves after eight shift steps, which lets the loop below take a whole byte at a
    // time.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The value is inverted on entry and again on return, so a first call passes 0 and a later one
    // could pass the previous result to continue over more data.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Walks the chunks from the signature to IEND without decoding any pixels. The whole file is held
// in memory for the check. A file that cannot be opened yields no bytes and so fails the signature
// test.
bool CheckPng(const std::string& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        *error = "cannot read " + file + ": not a PNG file";
        return false;
    }
    // Reads a big-endian number and does no bounds check, so callers make sure that four bytes
    // exist at the offset. The widening to uint32_t comes before the shift because a plain byte
    // would become a signed int, and 0x80 shifted left by 24 does not fit one.
    auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | uint32_t{bytes[at + 3]};
    };
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes plus the
    // data. A first chunk with 13 data bytes starts at 8, has its CRC at 8 + 8 + 13 = 29, and the
    // next chunk starts at 33.
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const size_t length = be32(at);
        // The loop condition guarantees that this subtraction cannot wrap. It bounds the length
        // before the CRC reads that many bytes, so a corrupt length ends as a truncated file
        // instead of a read past the buffer.
        if (length > bytes.size() - at - 12) break;  // cut short
        // The CRC covers the type and the data but not the length field, hence the start at +4 and
        // the 4 extra bytes.
        const uint32_t crc = Crc32(bytes.data() + at + 4, length + 4, 0);
        if (crc != be32(at + 8 + length)) {
            *error = "cannot read " + file + ": the file is damaged (a chunk fails its CRC)";
            return false;
        }
        // IEND counts only after its own CRC has matched. Bytes that follow it are not looked at.
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    *error = "cannot read " + file + ": the file is truncated";
    return false;
}

// Sorts by base type alone. Half, float and double all give kFloat, and what is left after the two
// tests, such as UINT16 or UINT32, gives k16.
ohost::Depth NativeDepth(OIIO::TypeDesc format)
{
    if (format.basetype == OIIO::TypeDesc::UINT8 || format.basetype == OIIO::TypeDesc::INT8) {
        return ohost::Depth::k8;
    }
    if (format.is_floating_point()) return ohost::Depth::kFloat;
    return ohost::Depth::k16;
}

// The sample kind a file is read as: its own where we have one, else the
// nearest wider one (OpenImageIO converts).
Sample ReadKind(OIIO::TypeDesc format)
{
    switch (NativeDepth(format)) {
        case ohost::Depth::k8: return Sample::kU8;
        case ohost::Depth::k16: return Sample::kU16;
        case ohost::Depth::kFloat: return Sample::kF32;
    }
    return Sample::kF32;
}

OIIO::TypeDesc TypeOf(Sample s)
{
    switch (s) {
        case Sample::kU8: return OIIO::TypeDesc::UINT8;
        case Sample::kU16: return OIIO::TypeDesc::UINT16;
        case Sample::kF32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

// Does `name` hold a frame number written by `pattern` (the name part)?
bool MatchNumber(const std::string& name, const std::string& prefix, const std::string& suffix,
                 int width, int64_t* number)
{
    // Besides requiring at least one digit, this keeps prefix and suffix from sharing characters.
    // With prefix "a." and suffix ".png", the name "a.png" passes both comparisons below, but its
    // 5 characters are fewer than the 6 needed.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Twelve digits always fit in int64_t, so std::stoll below cannot throw for range. The digit
    // test also keeps out signs and spaces, which it would accept.
    if (digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // printf pads to `width` and never writes more leading zeros than that.
    if (digits.size() < static_cast<size_t>(std::max(width, 1))) return false;
    // With width 4, "0012" and "12345" match, while "12" is too short and "00012" has a zero too
    // many. Each number therefore has exactly one spelling, and two files in a folder cannot claim
    // the same frame.
    if (digits.size() > static_cast<size_t>(std::max(width, 1)) && digits[0] == '0') return false;
    *number = std::stoll(digits);
    return true;
}

// Open() fills info_ once and the later calls only read it. Each Read() opens its own ImageInput
// and keeps no decoder state, which is what lets RandomAccess() return true.
class ImageSequenceReader : public FrameReader {
public:
    bool Open(const std::string& input, Rate fps, std::string* error)
    {
        std::string why;
        // Three outcomes: a non-empty reason is an error, a valid pattern is a sequence to look up
        // on disk, and an invalid pattern without a reason is the name of one image.
        const Pattern pattern = ParsePattern(input, &why);
        if (!why.empty()) {
            *error = why;
            return false;
        }
        if (pattern.valid) {
            if (!List(pattern, input, error)) return false;
        } else {
            // A single image: its name with %% read as %.
            std::error_code ec;
            if (!fs::exists(pattern.prefix, ec)) {
                *error = "cannot read " + input + ": no such file";
                return false;
            }
            info_.files.push_back(pattern.prefix);
        }
        // List() fails when nothing matches and the other branch adds one file, so there is at
        // least one frame here and OpenFrame(0) has a name to open.
        info_.frame_count = static_cast<A_long>(info_.files.size());
        info_.rate = fps;
        info_.is_sequence = true;

        // The first frame decides size, channels and native depth.
        auto in = OpenFrame(0, error);
        if (!in) return false;
        const OIIO::ImageSpec& spec = in->spec();
        // Volume images have a depth above 1 and are refused, since Read() fills just one plane of
        // rows.
        if (spec.width < 1 || spec.height < 1 || spec.depth > 1) {
            *error = "cannot read " + info_.files[0] + ": not a flat 2D image";
            return false;
        }
        info_.width = spec.width;
        info_.height = spec.height;
        info_.native_depth = NativeDepth(spec.format);
        return true;
    }

    const ClipInfo& info() const override { return info_; }
    bool RandomAccess() const override { return true; }

    // The index must be within the file list; it is not checked here. Size has to equal that of
    // the first frame, but channel count and sample format are taken from each file, so a sequence
    // may mix 8-bit RGB with 16-bit RGBA.
    bool Read(A_long index, ohost::World* out, std::string* error) override
    {
        auto in = OpenFrame(index, error);
        if (!in) return false;
        const std::string& file = info_.files[index];
        const OIIO::ImageSpec& spec = in->spec();
        if (spec.width != info_.width || spec.height != info_.height) {
            *error = "cannot use " + file + ": it is " + std::to_string(spec.width) + "x" +
                     std::to_string(spec.height) + ", the sequence starts at " +
                     std::to_string(info_.width) + "x" + std::to_string(info_.height);
            return false;
        }
        const Sample kind = ReadKind(spec.format);
        const int channels = spec.nchannels;
        if (channels < 1) {
            *error = "cannot use " + file + ": it has no channels";
            return false;
        }
        // Sized in size_t from the first factor on, so large images do not overflow int. A width
        // and height taken from a damaged header can make this allocation throw, which FrameCache
        // catches and reports.
        std::vector<uint8_t> pixels(static_cast<size_t>(spec.width) * spec.height * channels *
                                    SampleBytes(kind));
        // Reads channels 0 up to but not including the count, from the first subimage at full
        // resolution, packed without padding. The row_bytes step below relies on that packing.
        if (!in->read_image(0, 0, 0, channels, TypeOf(kind), pixels.data())) {
            *error = "cannot read " + file + ": " + OneLine(in->geterror());
            return false;
        }
        in->close();
        // The alpha position comes from the file's own description and may be negative when it
        // names none, so the map is built per frame and not once in Open().
        const ChannelMap map = MapChannels(channels, spec.alpha_channel);
        const size_t row_bytes = static_cast<size_t>(spec.width) * channels * SampleBytes(kind);
        for (A_long y = 0; y < info_.height; ++y) {
            FileRowToHost(pixels.data() + row_bytes * y, kind, map, info_.width, out->depth(),
                          out->row(y));
        }
        return true;
    }

private:
    // Returns null with *error set on failure. It touches no member state beyond the file names,
    // so calls for different frames can overlap.
    std::unique_ptr<OIIO::ImageInput> OpenFrame(A_long index, std::string* error) const
    {
        const std::string& file = info_.files[index];
        std::error_code ec;
        // Limited to regular files so that a missing PNG skips the check and gets the "no such
        // file" message below, not "not a PNG file".
        if (ExtensionOf(file) == ".png" && fs::is_regular_file(file, ec) && !CheckPng(file, error)) {
            return nullptr;
        }
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(file, &config);
        if (!in) {
            // With no ImageInput object to ask, the reason comes from the library-wide geterror().
            if (!fs::exists(file, ec)) {
                *error = "cannot read " + file + ": no such file";
            } else {
                *error = "cannot read " + file + ": " + OneLine(OIIO::geterror());
            }
        }
        return in;
    }

    // Collects the files whose names fit the pattern and requires an unbroken run of numbers. The
    // run may start anywhere: frame index 0 is the lowest number found, kept in first_number.
    bool List(const Pattern& pattern, const std::string& input, std::string* error)
    {
        const fs::path prefix_path(pattern.prefix);
        // A prefix ending in a separator, as in "shots/" before a bare number, has no file name
        // part. The whole prefix is then the folder and names are matched against an empty prefix.
        const fs::path folder = prefix_path.has_filename() ? prefix_path.parent_path() : prefix_path;
        const std::string name_prefix = prefix_path.has_filename() ? prefix_path.filename().string() : "";
        if (pattern.suffix.find_first_of("/\\") != std::string::npos) {
            *error = "the frame number in " + input + " must be in the file name";
            return false;
        }
        // Directory order is unspecified. The map sorts by number, which gives the first and last
        // frame and the order of info_.files.
        std::map<int64_t, std::string> found;
        std::error_code ec;
        fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
        if (ec) {
            *error = "cannot read " + input + ": " + ec.message();
            return false;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            int64_t number = 0;
            const std::string name = it->path().filename().string();
            if (MatchNumber(name, name_prefix, pattern.suffix, pattern.width, &number)) {
                // Built from the folder as it was given, so with an empty folder the stored path
                // is the bare file name even though "." was listed.
                found[number] = (folder / name).string();
            }
        }
        if (found.empty()) {
            *error = "cannot read " + input + ": no files match it";
            return false;
        }
        const int64_t first = found.begin()->first, last = found.rbegin()->first;
        // Numbers are unique, so a full run has as many entries as its span. Files 1001, 1002 and
        // 1004 span 4 but count 3, and the walk from 1001 stops at 1003. A gap must exist here, so
        // the walk ends before the last number.
        if (last - first + 1 != static_cast<int64_t>(found.size())) {
            int64_t missing = first;
            while (found.count(missing)) ++missing;
            *error = "cannot read " + input + ": frame " + pattern.Format(missing) +
                     " is missing from the sequence " + std::to_string(first) + "-" +
                     std::to_string(last);
            return false;
        }
        // Tested before the cast to A_long below, which would otherwise cut off larger numbers.
        if (last > INT32_MAX || first < 0) {
            *error = "cannot read " + input + ": frame numbers outside 0-2147483647";
            return false;
        }
        info_.first_number = static_cast<A_long>(first);
        for (auto& entry : found) info_.files.push_back(entry.second);
        return true;
    }

    ClipInfo info_;
};

// The file sample kind for a render depth, by format.
Sample WriteKind(const std::string& ext, ohost::Depth depth)
{
    // EXR is written as float at every render depth, even 8-bit. A float render keeps float in
    // TIFF but falls through to 16-bit for PNG and DPX.
    if (ext == ".exr") return Sample::kF32;
    if (depth == ohost::Depth::k8) return Sample::kU8;
    if (depth == ohost::Depth::kFloat && (ext == ".tif" || ext == ".tiff")) return Sample::kF32;
    return Sample::kU16;  // PNG and DPX hold no float
}

// Each frame is converted into its own buffer and written under a temporary name; files_ supplies
// the names and handles Commit(). The sample kind is fixed at construction, so all frames of a run
// have the same format.
class ImageSequenceWriter : public FrameWriter {
public:
    ImageSequenceWriter(const Pattern& pattern, const std::string& path, const OutputInfo& info)
        : files_(pattern, path, info), ext_(ExtensionOf(path)), kind_(WriteKind(ext_, info.depth))
    {
    }

    bool Write(A_long k, const ohost::World& frame, std::string* error) override
    {
        const std::string final_name = files_.Final(k), temporary = files_.Temporary(k);
        // The format plug-in is chosen from the final name's extension, while the data is opened
        // under the temporary name further down.
        auto out = OIIO::ImageOutput::create(final_name);
        if (!out) {
            *error = "cannot write " + final_name + ": " + OneLine(OIIO::geterror());
            return false;
        }
        // Always four channels with alpha last, whatever the source clip had.
        OIIO::ImageSpec spec(frame.width(), frame.height(), 4, TypeOf(kind_));
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
        if (ext_ == ".exr") spec.attribute("compression", "zip");
        if (ext_ == ".tif" || ext_ == ".tiff") spec.attribute("compression", "zip");

        const size_t row_bytes = static_cast<size_t>(frame.width()) * 4 * SampleBytes(kind_);
        std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(frame.height()));
        for (A_long y = 0; y < frame.height(); ++y) {
            HostRowToFile(frame.row(y), frame.depth(), frame.width(), kind_, true,
                          pixels.data() + row_bytes * y);
        }
        bool ok = out->open(temporary, spec);
        files_.Written(k);  // from here on a failure must remove it
        ok = ok && out->write_image(TypeOf(kind_), pixels.data());
        // close() stands first so that it also runs after a failed write. It can fail by itself
        // when buffered data is flushed, and that too must fail the frame.
        ok = out->close() && ok;
        if (!ok) {
            *error = "cannot write " + final_name + ": " + OneLine(out->geterror());
            return false;
        }
        return true;
    }

    bool Ordered() const override { return false; }
    bool Commit(std::string* error) override { return files_.Commit(error); }
    std::vector<FinishedFile> Finished() const override { return files_.Finished(); }
    std::vector<std::string> Targets() const override { return files_.Targets(); }
    std::string Format() const override
    {
        std::string name = ext_ == ".png"   ? "PNG"
                           : ext_ == ".exr" ? "OpenEXR"
                           : ext_ == ".dpx" ? "DPX"
                                            : "TIFF";
        const char* bits = kind_ == Sample::kU8    ? "8-bit"
                           : kind_ == Sample::kU16 ? "16-bit"
                                                   : "float";
        return std::string(bits) + " RGBA " + name;
    }

private:
    SequenceFiles files_;
    // Must stay declared before kind_: members are initialised in declaration order, and kind_ is
    // computed from ext_.
    std::string ext_;
    Sample kind_;
};

}  // namespace

std::unique_ptr<FrameReader> OpenImageSequence(const std::string& input, Rate fps,
                                               std::string* error)
{
    auto reader = std::make_unique<ImageSequenceReader>();
    if (!reader->Open(input, fps, error)) return nullptr;
    return reader;
}

// Nothing is opened yet, so the error argument is unused and a bad path shows up at the first
// Write().
std::unique_ptr<FrameWriter> OpenImageWriter(const Pattern& pattern, const std::string& path,
                                             const OutputInfo& info, std::string*)
{
    return std::make_unique<ImageSequenceWriter>(pattern, path, info);
}

}  // namespace quorvel
