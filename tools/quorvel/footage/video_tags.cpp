#include "tools/quorvel/footage/video_tags.h"

#include <cmath>
#include <numeric>

#include "tools/quorvel/footage/rate.h"

namespace quorvel {

void SetPixelAspect(int64_t num, int64_t den, VideoTags* tags)
{
    const int64_t g = num > 0 && den > 0 ? std::gcd(num, den) : 0;
    if (g == 0 || num / g > INT32_MAX || den / g > INT32_MAX) {
        tags->aspect_num = tags->aspect_den = 1;
        return;
    }
    tags->aspect_num = static_cast<int>(num / g);
    tags->aspect_den = static_cast<int>(den / g);
}

void SetPixelAspect(double ratio, VideoTags* tags)
{
    // Files that keep it as a decimal keep a float's six digits: the nearest
    // fraction of numbers up to a thousand is the ratio meant.
    constexpr int64_t kScale = 1000000000;
    if (!(ratio > 0) || !(ratio < 1000)) {
        SetPixelAspect(int64_t{1}, int64_t{1}, tags);
        return;
    }
    const Rate r = NearestFraction(Rate{std::llround(ratio * kScale), kScale}, 1000);
    SetPixelAspect(r.num, r.den, tags);
}

// FFmpeg's AVFieldOrder: 0 unknown, 1 progressive, then TT, BB, TB, BT.
// Its own tools write interlaced frames with the top field first as TB and
// the bottom first as BT, and read TT and TB as the top first, as
// everything here does.
bool Interlaced(const VideoTags& tags) { return tags.field_order >= 2 && tags.field_order <= 5; }

bool TopFieldFirst(const VideoTags& tags) { return tags.field_order == 2 || tags.field_order == 4; }

std::string FieldOrderText(const VideoTags& tags)
{
    return TopFieldFirst(tags) ? "top field first" : "bottom field first";
}

std::string HdrText(const VideoTags& tags)
{
    const bool display = tags.mastering.Said(), light = tags.light.said;
    if (!display && !light) return "";
    return std::string("HDR10 metadata (") +
           (display && light ? "mastering display and content light level"
            : display        ? "mastering display"
                             : "content light level") +
           ")";
}

}  // namespace quorvel
