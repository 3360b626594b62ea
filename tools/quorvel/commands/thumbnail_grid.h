// A grid of shrunk frames written as one PNG: the demo's contact sheet
// (frames before and after) and quorvel sheet (one frame under many
// settings, each cell captioned). Transparent pixels show a checkerboard.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "offline/host.h"

namespace quorvel {

class ThumbnailGrid {
public:
    // rows x columns cells for frames of width x height, each shrunk by the
    // same whole factor to at most `thumb_width` pixels across.
    ThumbnailGrid(A_long rows, A_long columns, A_long width, A_long height, A_long thumb_width);

    A_long rows() const { return rows_; }
    A_long columns() const { return columns_; }

    // Thread-safe. A cell never set stays empty.
    void Set(A_long row, A_long column, const ohost::World& image);
    // Text under a cell, lines separated by '\n'; a line over the whole
    // sheet. Both drawn with a TrueType font (DejaVu Sans from Debian's
    // fonts-dejavu-core, else OpenImageIO's own). A grid with no text has no
    // room for any: cells 8 pixels apart and from the edges.
    void SetCaption(A_long row, A_long column, std::string text);
    void SetTitle(std::string text);

    // The picture's size with the text set so far, and the bytes the grid
    // holds for it (its shrunk frames and the picture drawn from them), as
    // Write will lay it out: known before any cell is set. False (with a
    // reason) as Write would be, for want of a font or of OpenImageIO.
    bool Measure(int64_t* width, int64_t* height, int64_t* bytes, std::string* error) const;

    // Writes the grid as an 8-bit RGB PNG for `path` at the name `temporary`
    // (the command puts it into place). Needs OpenImageIO; false with a
    // reason otherwise, or when no font can be found for the text.
    bool Write(const std::string& path, const std::string& temporary, std::string* error) const;

private:
    // Where everything lies, from the cells' size and the text.
    struct Layout {
        int font_size = 0;
        A_long line_h = 0;
        std::string font;
        std::vector<A_long> column_w, caption_h;
        std::vector<int64_t> x0, y0;  // each column's left, each row's top
        int64_t w = 0, h = 0;
    };
    // Under mutex_.
    bool Lay(Layout* layout, std::string* error) const;

    // RGBA 8-bit thumbnail, unassociated alpha.
    std::vector<uint8_t> Shrink(const ohost::World& image) const;

    A_long rows_, columns_;
    A_long factor_, thumb_w_, thumb_h_;
    std::string title_;
    mutable std::mutex mutex_;
    std::map<std::pair<A_long, A_long>, std::vector<uint8_t>> cells_;
    std::map<std::pair<A_long, A_long>, std::string> captions_;
};

}  // namespace quorvel
