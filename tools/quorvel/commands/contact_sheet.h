// A contact sheet: a few frames before and after the effect, side by side,
// shrunk and laid over a checkerboard so transparency shows.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "offline/host.h"

namespace quorvel {

class ContactSheet {
public:
    // Thumbnails of `frames` (timeline frames), `columns` wide; each shrinks
    // the frame by a whole factor to at most `thumb_width` pixels across.
    ContactSheet(std::vector<A_long> frames, A_long width, A_long height, A_long thumb_width);

    const std::vector<A_long>& frames() const { return frames_; }
    // Thread-safe; frames not on the sheet are ignored.
    void AddBefore(A_long frame, const ohost::World& image);
    void AddAfter(A_long frame, const ohost::World& image);

    // Writes the sheet as an 8-bit RGB PNG for `path`, at the name
    // `temporary` (the command puts it into place). Needs OpenImageIO;
    // false with a reason otherwise.
    bool Write(const std::string& path, const std::string& temporary, std::string* error) const;

private:
    // RGBA 8-bit thumbnail, unassociated alpha.
    std::vector<uint8_t> Shrink(const ohost::World& image) const;

    std::vector<A_long> frames_;
    A_long factor_, thumb_w_, thumb_h_;
    mutable std::mutex mutex_;
    std::map<A_long, std::vector<uint8_t>> before_, after_;
};

}  // namespace quorvel
