/*
 * Shrinks chosen frames to thumbnails and lays them out in two rows, before above after, over a
 * checkerboard in one RGB image. The frame list given to the constructor fixes the columns, and
 * both Add methods look their frame up in it, shrink it without the lock and take the mutex just
 * to store the result. Write holds the same mutex while it composes whatever has been stored, and
 * a frame not yet added leaves its place in the background colour. Built without OpenImageIO,
 * Write fails with a reason.
 */
#include "tools/quorvel/commands/contact_sheet.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/quorvel/convert/sample_conversion.h"

#ifdef QUORVEL_HAVE_OIIO
#include <OpenImageIO/imageio.h>
#endif

namespace quorvel {

ContactSheet::ContactSheet(std::vector<A_long> frames, A_long width, A_long height,
                           A_long thumb_width)
    : frames_(std::move(frames))
{
    // Rounded up so that a thumbnail never exceeds `thumb_width`, which must not be zero: 2000
    // pixels at 320 give a factor of 7, where rounding down would give 6 and a width of 333.
    factor_ = std::max<A_long>(1, (width + thumb_width - 1) / thumb_width);
    // Whole division leaves out the pixels beyond the last full block: 2000 / 7 is 285, so the 5
    // rightmost columns do not count.
    thumb_w_ = std::max<A_long>(1, width / factor_);
    thumb_h_ = std::max<A_long>(1, height / factor_);
}

std::vector<uint8_t> ContactSheet::Shrink(const ohost::World& image) const
{
    std::vector<uint8_t> full(static_cast<size_t>(image.width()) * 4);
    // One pixel adds up to 255 * 255 to a colour sum, so 32 bits hold the blocks of factors up to
    // 257.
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
        // Dividing by the summed alpha undoes the weighting, with a / 2 added to round. One opaque
        // pixel of value 200 among three clear ones keeps colour 200 and gets alpha 64. A fully
        // clear block has no weight to divide by and becomes black.
        for (int c = 0; c < 3; ++c) thumb[i + c] = static_cast<uint8_t>(a ? (sums[i + c] + a / 2) / a : 0);
        thumb[i + 3] = static_cast<uint8_t>((a + area / 2) / area);
    }
    return thumb;
}

void ContactSheet::AddBefore(A_long frame, const ohost::World& image)
{
    // `frames_` does not change after construction, so it is searched without the lock.
    if (std::find(frames_.begin(), frames_.end(), frame) == frames_.end()) return;
    auto thumb = Shrink(image);
    std::lock_guard<std::mutex> lock(mutex_);
    before_[frame] = std::move(thumb);
}

void ContactSheet::AddAfter(A_long frame, const ohost::World& image)
{
    if (std::find(frames_.begin(), frames_.end(), frame) == frames_.end()) return;
    auto thumb = Shrink(image);
    // Taken after the slow shrinking, so render threads wait for each other just for the map.
    std::lock_guard<std::mutex> lock(mutex_);
    after_[frame] = std::move(thumb);
}

bool ContactSheet::Write(const std::string& path, const std::string& temporary,
                         std::string* error) const
{
#ifdef QUORVEL_HAVE_OIIO
    constexpr A_long kGap = 8, kCell = 8;
    const A_long columns = static_cast<A_long>(frames_.size());
    // A gap stands on both sides of every column: four thumbnails of 320 make 1280 + 5 * 8 = 1320
    // pixels.
    const A_long w = columns * thumb_w_ + (columns + 1) * kGap;
    const A_long h = 2 * thumb_h_ + 3 * kGap;
    std::vector<uint8_t> sheet(static_cast<size_t>(w) * h * 3, 24);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int row = 0; row < 2; ++row) {
        const auto& thumbs = row == 0 ? before_ : after_;
        for (A_long col = 0; col < columns; ++col) {
            auto it = thumbs.find(frames_[col]);
            if (it == thumbs.end()) continue;
            const A_long x0 = kGap + col * (thumb_w_ + kGap), y0 = kGap + row * (thumb_h_ + kGap);
            for (A_long y = 0; y < thumb_h_; ++y) {
                for (A_long x = 0; x < thumb_w_; ++x) {
                    const uint8_t* p = &it->second[(static_cast<size_t>(y) * thumb_w_ + x) * 4];
                    const int check = ((x / kCell + y / kCell) % 2) ? 150 : 100;
                    uint8_t* q = &sheet[(static_cast<size_t>(y0 + y) * w + x0 + x) * 3];
                    for (int c = 0; c < 3; ++c) {
                        // Blends over the grey square, with 127 added to round; alpha 255 gives
                        // the colour back exactly and alpha 0 the square.
                        q[c] = static_cast<uint8_t>((p[c] * p[3] + check * (255 - p[3]) + 127) / 255);
                    }
                }
            }
        }
    }
    // The format is chosen by the final name's extension, while the data goes to the temporary
    // name.
    auto out = OIIO::ImageOutput::create(path);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    bool ok = out && out->open(temporary, spec);
    ok = ok && out->write_image(OIIO::TypeDesc::UINT8, sheet.data());
    // `ok` comes last so that the file is closed even after a failed write, and a failing close
    // fails the sheet.
    ok = out && out->close() && ok;
    if (ok) return true;
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing and hiding the reason given
    // below.
    std::filesystem::remove(temporary, ec);
    *error = "cannot write the contact sheet " + path;
    return false;
#else
    (void)path;
    (void)temporary;
    *error = "no contact sheet: this build has no PNG writer (built without OpenImageIO)";
    return false;
#endif
}

}  // namespace quorvel
