// quorvel sheet: every cell is the single-frame render of its settings, the
// cells lie on a grid in the order of the axes, each has its caption, and
// the sheet is refused where a render would be.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/tools/tool_support.h"
#include "tools/quorvel/read/open_reader.h"
#include "tools/quorvel/write/commit_output.h"
#include "tools/quorvel/write/open_writer.h"

namespace {

using namespace tool_tests;

constexpr A_long kWidth = 48, kHeight = 32;

// An opaque 8-bit PNG sequence in.1000.png .. in.1011.png, so a cell laid
// over the sheet's checkerboard shows the render's colours unchanged.
void WriteOpaqueSequence(const ScratchDir& dir)
{
    const Clip clip = BuiltinClip("builtin:demo@48x32", ohost::Depth::k8, 12);
    for (A_long n = 0; n < 12; ++n) {
        ohost::World frame(ohost::Depth::k8, kWidth, kHeight);
        for (A_long y = 0; y < kHeight; ++y) {
            std::copy(clip[n]->row(y), clip[n]->row(y) + kWidth * 4, frame.row(y));
            for (A_long x = 0; x < kWidth; ++x) frame.row(y)[x * 4] = 255;
        }
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", 1000 + n);
        quorvel::OutputInfo info;
        info.width = kWidth;
        info.height = kHeight;
        info.frame_count = 1;
        std::string error;
        auto writer = quorvel::OpenWriter(dir / name, info, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(0, frame, &error)) << error;
        ASSERT_TRUE(quorvel::CommitOutput(*writer, false, &error)) << error;
    }
}

// An 8-bit picture as rows of R, G, B.
struct Rgb {
    A_long width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(A_long x, A_long y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

Rgb ReadPng(const std::string& path)
{
    std::string error;
    auto reader = quorvel::OpenReader(path, quorvel::Rate{}, &error);
    EXPECT_TRUE(reader) << error;
    Rgb rgb;
    if (!reader) return rgb;
    ohost::World world(ohost::Depth::k8, reader->info().width, reader->info().height);
    EXPECT_TRUE(reader->Read(0, &world, &error)) << error;
    rgb.width = world.width();
    rgb.height = world.height();
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            rgb.pixels.insert(rgb.pixels.end(), world.row(y) + x * 4 + 1, world.row(y) + x * 4 + 4);
        }
    }
    return rgb;
}

// A single-frame render's pixels as R, G, B; every pixel must be opaque.
Rgb ReadRaw(const std::string& path)
{
    const Bytes raw = ReadFile(path);
    EXPECT_EQ(raw.size(), size_t(kWidth) * kHeight * 4) << path;
    Rgb rgb;
    rgb.width = kWidth;
    rgb.height = kHeight;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        EXPECT_EQ(raw[i], 255) << path << ": the comparison needs opaque renders";
        rgb.pixels.insert(rgb.pixels.end(), raw.begin() + i + 1, raw.begin() + i + 4);
    }
    return rgb;
}

// Where `cell` lies in `sheet`, whole and exact; {-1, -1} if nowhere.
std::pair<A_long, A_long> Find(const Rgb& sheet, const Rgb& cell)
{
    for (A_long y = 0; y + cell.height <= sheet.height; ++y) {
        for (A_long x = 0; x + cell.width <= sheet.width; ++x) {
            bool same = true;
            for (A_long cy = 0; cy < cell.height && same; ++cy) {
                same = std::equal(cell.at(0, cy), cell.at(0, cy) + cell.width * 3, sheet.at(x, y + cy));
            }
            if (same) return {x, y};
        }
    }
    return {-1, -1};
}

struct SheetCase {
    const char* name;
    std::vector<std::string> sheet_args;           // after INPUT OUTPUT
    std::vector<std::vector<std::string>> columns;  // render options of each column
    std::vector<std::vector<std::string>> rows;     // and of each row
    std::vector<std::string> every_cell;           // options of every render
};

class Sheets : public ::testing::TestWithParam<SheetCase> {};
void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Sheets, CellsAreTheSingleFrameRendersOnAGridWithCaptions)
{
    const SheetCase& c = GetParam();
    ScratchDir dir;
    WriteOpaqueSequence(dir);
    const std::string calm = "rgb-shift = \"2\"\n";
    WriteFile(dir / "calm.look", Bytes(calm.begin(), calm.end()));
    const std::string wild = "vertical-jitter = \"0@1000,9@1008\"\nblend = \"screen\"\n";
    WriteFile(dir / "wild.look", Bytes(wild.begin(), wild.end()));

    std::vector<std::string> args = {"sheet", "in.%04d.png", "sheet.png"};
    args.insert(args.end(), c.sheet_args.begin(), c.sheet_args.end());
    const Result r = RunQuorvel(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Rgb sheet = ReadPng(dir / "sheet.png");
    ASSERT_GT(sheet.width, 0);
    const uint8_t* background = sheet.at(0, sheet.height - 1);

    std::vector<std::vector<std::pair<A_long, A_long>>> where(c.rows.size());
    for (size_t row = 0; row < c.rows.size(); ++row) {
        for (size_t column = 0; column < c.columns.size(); ++column) {
            const std::string name = "cell" + std::to_string(row) + std::to_string(column);
            std::vector<std::string> render = {"render", "in.%04d.png", name + ".%04d.raw",
                                               "--frames", "1006-1006"};
            for (const auto* part : {&c.every_cell, &c.rows[row], &c.columns[column]}) {
                render.insert(render.end(), part->begin(), part->end());
            }
            const Result single = RunQuorvel(render, dir.path());
            ASSERT_EQ(single.status, 0) << single.err;
            where[row].push_back(Find(sheet, ReadRaw(dir / (name + ".1006.raw"))));
            EXPECT_NE(where[row].back().first, -1) << "no cell shows " << name;
        }
    }
    // Columns left to right and rows top to bottom, in the order given.
    std::set<std::vector<uint8_t>> captions;
    for (size_t row = 0; row < where.size(); ++row) {
        for (size_t column = 0; column < where[row].size(); ++column) {
            const auto [x, y] = where[row][column];
            if (column > 0) {
                EXPECT_EQ(y, where[row][column - 1].second);
                EXPECT_GT(x, where[row][column - 1].first + kWidth - 1);
            }
            if (row > 0) {
                EXPECT_EQ(x, where[row - 1][column].first);
                EXPECT_GT(y, where[row - 1][column].second + kHeight - 1);
            }
            // The caption band: below the cell, down to the next row's cells
            // and across to the next column's (a caption may be wider than
            // its frame).
            const A_long bottom =
                row + 1 < where.size() ? where[row + 1][column].second : sheet.height;
            const A_long right =
                column + 1 < where[row].size() ? where[row][column + 1].first : sheet.width;
            std::vector<uint8_t> band;
            int inked = 0;
            for (A_long by = y + kHeight; by < bottom; ++by) {
                for (A_long bx = x; bx < right; ++bx) {
                    const uint8_t* p = sheet.at(bx, by);
                    band.insert(band.end(), p, p + 3);
                    inked += !std::equal(p, p + 3, background);
                }
            }
            EXPECT_GT(inked, 20) << "no caption under cell " << row << ", " << column;
            captions.insert(band);
        }
    }
    EXPECT_EQ(captions.size(), c.rows.size() * c.columns.size()) << "two cells share a caption";
}

const SheetCase kSheets[] = {
    {"two_axes",
     {"--at", "1006", "--vary", "rgb-shift=0,4,8", "--vary", "vertical-jitter=0,6", "--frame-delay",
      "3", "--seed", "5"},
     {{"--rgb-shift", "0"}, {"--rgb-shift", "4"}, {"--rgb-shift", "8"}},
     {{"--vertical-jitter", "0"}, {"--vertical-jitter", "6"}},
     {"--frame-delay", "3", "--seed", "5"}},
    // Looks as one axis; a --vary value overrides the look, and keys in a
    // look are read at the sheet's frame. (Frame Delay 0 would make every
    // look a plain copy of the frame, and its cells alike.)
    {"looks_and_a_control",
     {"--at", "1006", "--look", "calm.look", "--look", "wild.look", "--vary", "frame-delay=1,6",
      "--protocol", "classic"},
     {{"--look", "calm.look"}, {"--look", "wild.look"}},
     {{"--frame-delay", "1"}, {"--frame-delay", "6"}},
     {"--protocol", "classic"}},
};

INSTANTIATE_TEST_SUITE_P(Sheet, Sheets, ::testing::ValuesIn(kSheets),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Sheet, RefusedInOneLineWithNothingWritten)
{
    ScratchDir dir;
    WriteOpaqueSequence(dir);
    WriteFile(dir / "taken.png", Bytes{'k', 'e', 'e', 'p'});
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"taken.png", "--vary", "rgb-shift=0,4"}, 1,
         "taken.png already exists (add --overwrite to replace it)"},
        {{"s.png", "--vary", "rgb-shfit=0,4"}, 2, "'rgb-shfit' is not a control"},
        {{"s.png", "--vary", "rgb-shift"}, 2, "--vary takes CONTROL=VALUE,VALUE..."},
        {{"s.png", "--vary", "blend=normal,sepia"}, 2, "'sepia' is not normal, add or screen"},
        {{"s.png", "--vary", "rgb-shift=0,4", "--vary", "pixel-size=1,4", "--vary", "blend=add"}, 2,
         "at most two axes"},
        {{"s.png", "--at", "999"}, 1, "frame 999 is outside the clip (frames 1000-1011)"},
        {{"s.png", "--frames", "1000-1003"}, 2, "unknown option '--frames'"},
        {{"s.tif", "--vary", "rgb-shift=0,4"}, 2, "the sheet is a PNG file"},
        // One control on both axes would give each cell two values of it.
        {{"s.png", "--vary", "rgb-shift=0,4", "--vary", "rgb-shift=8"}, 2,
         "--vary rgb-shift is given for both axes, so a cell would have two values of it; give "
         "them on one axis (--vary rgb-shift=0,4,8)"},
        {{"s%x.png"}, 1, "malformed frame number in 's%x.png'"},
        // Twelve frames at 24 fps: half a second.
        {{"s.png", "--at", "0.5s"}, 1, "--at 0.5s is outside the clip (frames 1000-1011)"},
        {{"s.png", "--at", "1s5"}, 2, "malformed value '1s5' for --at: '1s5' is not a frame"},
        {{"s.png", "--cell-width", "20000"}, 2, "--cell-width 20000 is outside 16 to 16384 pixels"},
        {{"s.png", "--cell-width", "0x100"}, 2, "malformed value '0x100' for --cell-width"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"sheet", "in.%04d.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> before = Listing(dir.path());
        const Result r = RunQuorvel(args, dir.path(), 60);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir.path()), before) << c.message;
    }
    EXPECT_EQ(ReadFile(dir / "taken.png"), (Bytes{'k', 'e', 'e', 'p'}));
}

// A name with a frame number is named as render names an image, by the
// sheet's frame; --at takes seconds from the first frame as a key's time
// does; a control the command line gives and an axis varies is left out
// of the title (every cell does not share it).
TEST(Sheet, NumberedNamesAndSecondsNameTheFrame)
{
    ScratchDir dir;
    WriteOpaqueSequence(dir);
    const std::vector<std::string> vary = {"--vary", "rgb-shift=0,4", "--rgb-shift", "9"};
    Result r = RunQuorvel(With({"sheet", "in.%04d.png", "s.%04d.png", "--at", "0.25s"}, vary),
                          dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote s.1006.png: 2 x 1 cells of frame 1006\n");
    r = RunQuorvel(With({"sheet", "in.%04d.png", "by-number.png", "--at", "1006", "--quiet"},
                        {"--vary", "rgb-shift=0,4"}),
                   dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "s.1006.png"), ReadFile(dir / "by-number.png"));
    r = RunQuorvel({"sheet", "in.%04d.png", "100%%.png", "--quiet"}, dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "100%.png"));
}

// A sheet too large to hold is refused before anything is rendered, with
// its size, the memory it would take, the limit and the cell width that
// fits: 20 x 20 cells of 4K at full size would end, after rendering them
// all, for want of memory.
TEST(Sheet, TooLargeIsRefusedWithItsSizeAndMemory)
{
    ScratchDir dir;
    std::string values;
    for (int v = 0; v < 20; ++v) values += (v ? "," : "") + std::to_string(v);
    const Result r = RunQuorvel({"sheet", "builtin:demo@3840x2160", "big.png", "--vary",
                                 "rgb-shift=" + values, "--vary", "vertical-jitter=" + values,
                                 "--cell-width", "16384"},
                                dir.path(), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quorvel: a sheet of 20 x 20 cells of 3840x2160 would be 76968x44521 pixels and take "
              "23.6 GB of memory (4.0 GB at most); --cell-width 1280 makes it 25768x15721 (2.7 GB)"
              "\n");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
}

}  // namespace
