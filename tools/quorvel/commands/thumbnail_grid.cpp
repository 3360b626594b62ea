#include "tools/quorvel/commands/thumbnail_grid.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "tools/quorvel/convert/sample_conversion.h"

#ifdef QUORVEL_HAVE_OIIO
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/write/image_file.h"
#endif

namespace quorvel {

namespace {

constexpr A_long kGap = 8;      // between cells and around them
constexpr A_long kChecker = 8;  // checkerboard squares behind transparency
constexpr uint8_t kBackground = 24;

#ifdef QUORVEL_HAVE_OIIO
// Empty text gives no lines at all, while a trailing newline gives a last empty one: "a\n" becomes
// "a" and "". Layout and drawing both split with this, so reserved height and drawn lines agree.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The first font OpenImageIO can draw with: DejaVu Sans where Debian's
// fonts-dejavu-core put it or wherever the system keeps fonts, else the
// library's own default.
bool FindFont(int size, std::string* font)
{
    for (const char* name :
         {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", ""}) {
        // Measuring a short sample is the test: an undefined box means this font cannot be used,
        // and the next name is tried.
        if (OIIO::ImageBufAlgo::text_size("Ag", size, name).defined()) {
            *font = name;
            return true;
        }
    }
    return false;
}

int TextWidth(const std::string& line, int size, const std::string& font)
{
    // The right edge of the box rather than its width, because drawing starts at the origin the
    // box is measured from.
    const OIIO::ROI box = OIIO::ImageBufAlgo::text_size(line, size, font);
    return box.defined() ? box.xend : 0;
}
#endif

}  // namespace

ThumbnailGrid::ThumbnailGrid(A_long rows, A_long columns, A_long width, A_long height,
                             A_long thumb_width)
    : rows_(rows), columns_(columns)
{
    // Rounded up so that the thumbnail never exceeds thumb_width: 1000 pixels at 320 give factor 4
    // and a width of 250, where rounding down would give 333. Columns and rows left over after the
    // last whole block are not sampled.
    factor_ = std::max<A_long>(1, (width + thumb_width - 1) / thumb_width);
    thumb_w_ = std::max<A_long>(1, width / factor_);
    thumb_h_ = std::max<A_long>(1, height / factor_);
}

// Averages each factor_ x factor_ block into one pixel. The loops run over the grid's own sizes,
// so the image must have the dimensions given to the constructor.
std::vector<uint8_t> ThumbnailGrid::Shrink(const ohost::World& image) const
{
    std::vector<uint8_t> full(static_cast<size_t>(image.width()) * 4);
    // One pixel adds at most 255 * 255 to a colour sum, so 32 bits hold a block, rounding term
    // included, for factors up to 256.
    std::vector<uint32_t> sums(static_cast<size_t>(thumb_w_) * thumb_h_ * 4, 0);
    for (A_long y = 0; y < thumb_h_ * factor_; ++y) {
        HostRowToFile(image.row(y), image.depth(), image.width(), Sample::kU8, true, full.data());
        for (A_long x = 0; x < thumb_w_ * factor_; ++x) {
            uint32_t* s = &sums[(static_cast<size_t>(y / factor_) * thumb_w_ + x / factor_) * 4];
            const uint8_t* p = &full[static_cast<size_t>(x) * 4];
            // Colour weighted by alpha, so transparent pixels do not bleed in.
            s[0] += p[0] * p[3];
            s[1] += p[1] * p[3];
            s[2] += p[2] * p[3];
            s[3] += p[3];
        }
    }
    std::vector<uint8_t> thumb(sums.size());
    const uint32_t area = static_cast<uint32_t>(factor_ * factor_);
    for (size_t i = 0; i < sums.size(); i += 4) {
        const uint32_t a = sums[i + 3];
        // Dividing by summed alpha undoes the weighting. With factor 2, one opaque pixel of red
        // 200 and three clear ones sum to 51000 over 255, giving red 200 again, with alpha (255 +
        // 2) / 4 = 64. A fully clear block has no alpha to divide by and becomes 0.
        for (int c = 0; c < 3; ++c) thumb[i + c] = static_cast<uint8_t>(a ? (sums[i + c] + a / 2) / a : 0);
        thumb[i + 3] = static_cast<uint8_t>((a + area / 2) / area);
    }
    return thumb;
}

void ThumbnailGrid::Set(A_long row, A_long column, const ohost::World& image)
{
    // Write uses the stored keys as indexes into its column and row positions, so a cell outside
    // the grid is dropped here.
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    // Shrinking happens before the lock is taken, so threads setting different cells do the slow
    // part in parallel. It reads only sizes that stay fixed after construction.
    auto thumb = Shrink(image);
    std::lock_guard<std::mutex> lock(mutex_);
    cells_[{row, column}] = std::move(thumb);
}

void ThumbnailGrid::SetCaption(A_long row, A_long column, std::string text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    captions_[{row, column}] = std::move(text);
}

void ThumbnailGrid::SetTitle(std::string text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = std::move(text);
}

bool ThumbnailGrid::Lay(Layout* layout, std::string* error) const
{
#ifdef QUORVEL_HAVE_OIIO
    Layout& l = *layout;
    const bool has_text = !title_.empty() || !captions_.empty();
    // Text sized to the cells, within what stays readable.
    l.font_size = static_cast<int>(std::clamp<A_long>(thumb_w_ / 22, 12, 18));
    l.line_h = l.font_size * 4 / 3 + 1;
    if (has_text && !FindFont(l.font_size, &l.font)) {
        *error = "no font for its captions (install fonts-dejavu-core)";
        return false;
    }
    // Each column as wide as its widest caption; each row as tall as its
    // captions of most lines.
    l.column_w.assign(columns_, thumb_w_);
    l.caption_h.assign(rows_, 0);
    for (const auto& [cell, text] : captions_) {
        const std::vector<std::string> lines = Lines(text);
        for (const std::string& line : lines) {
            l.column_w[cell.second] =
                std::max<A_long>(l.column_w[cell.second], TextWidth(line, l.font_size, l.font) + 2);
        }
        l.caption_h[cell.first] =
            std::max<A_long>(l.caption_h[cell.first], A_long(lines.size()) * l.line_h + 6);
    }
    const A_long title_h = title_.empty() ? 0 : A_long(Lines(title_).size()) * l.line_h + kGap;
    l.x0.resize(columns_);
    l.y0.resize(rows_);
    l.w = kGap;
    l.h = kGap + title_h;
    for (A_long c = 0; c < columns_; ++c) {
        l.x0[c] = l.w;
        l.w += l.column_w[c] + kGap;
    }
    for (A_long r = 0; r < rows_; ++r) {
        l.y0[r] = l.h;
        l.h += thumb_h_ + l.caption_h[r] + kGap;
    }
    if (!title_.empty()) {
        for (const std::string& line : Lines(title_)) {
            l.w = std::max<int64_t>(l.w, TextWidth(line, l.font_size, l.font) + 2 * kGap);
        }
    }
    return true;
#else
    (void)layout;
    *error = "this build has no PNG writer (built without OpenImageIO)";
    return false;
#endif
}

bool ThumbnailGrid::Measure(int64_t* width, int64_t* height, int64_t* bytes,
                            std::string* error) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Layout l;
    if (!Lay(&l, error)) return false;
    *width = l.w;
    *height = l.h;
    *bytes = int64_t{rows_} * columns_ * thumb_w_ * thumb_h_ * 4 + l.w * l.h * 3;
    return true;
}

bool ThumbnailGrid::Write(const std::string& path, const std::string& temporary,
                          std::string* error) const
{
#ifdef QUORVEL_HAVE_OIIO
    std::lock_guard<std::mutex> lock(mutex_);
    Layout l;
    if (!Lay(&l, error)) {
        *error = "cannot write " + path + ": " + *error;
        return false;
    }
    if (l.w > INT32_MAX || l.h > INT32_MAX) {
        *error = "cannot write " + path + ": a picture of " + std::to_string(l.w) + "x" +
                 std::to_string(l.h) + " is too large for PNG";
        return false;
    }
    const int64_t w = l.w;
    std::vector<uint8_t> sheet(static_cast<size_t>(w) * static_cast<size_t>(l.h) * 3, kBackground);
    for (const auto& [cell, thumb] : cells_) {
        const int64_t cx = l.x0[cell.second], cy = l.y0[cell.first];
        for (A_long y = 0; y < thumb_h_; ++y) {
            for (A_long x = 0; x < thumb_w_; ++x) {
                const uint8_t* p = &thumb[(static_cast<size_t>(y) * thumb_w_ + x) * 4];
                const int check = ((x / kChecker + y / kChecker) % 2) ? 150 : 100;
                uint8_t* q = &sheet[static_cast<size_t>((cy + y) * w + cx + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    q[c] = static_cast<uint8_t>((p[c] * p[3] + check * (255 - p[3]) + 127) / 255);
                }
            }
        }
    }
    OIIO::ImageSpec spec(static_cast<int>(l.w), static_cast<int>(l.h), 3, OIIO::TypeDesc::UINT8);
    bool ok = true;
    if (!title_.empty() || !captions_.empty()) {
        OIIO::ImageBuf canvas(spec, sheet.data());  // draws straight into `sheet`
        const float ink[3] = {0.85f, 0.85f, 0.85f};
        auto draw = [&](const std::string& text, int64_t x, int64_t y) {
            for (const std::string& line : Lines(text)) {
                ok = ok && (line.empty() ||
                            OIIO::ImageBufAlgo::render_text(
                                canvas, static_cast<int>(x), static_cast<int>(y), line, l.font_size,
                                l.font, ink, OIIO::ImageBufAlgo::TextAlignX::Left,
                                OIIO::ImageBufAlgo::TextAlignY::Top));
                y += l.line_h;
            }
        };
        draw(title_, kGap, kGap);
        for (const auto& [cell, text] : captions_) {
            draw(text, l.x0[cell.second], l.y0[cell.first] + thumb_h_ + 4);
        }
        if (!ok) {
            *error = "cannot write " + path + ": " + canvas.geterror();
            return false;
        }
    }
    return WriteImageFile(path, temporary, spec, OIIO::TypeDesc::UINT8, sheet.data(),
                          ShownName(path), error);
#else
    (void)path;
    (void)temporary;
    *error = "cannot write " + path + ": this build has no PNG writer (built without OpenImageIO)";
    return false;
#endif
}

}  // namespace quorvel
