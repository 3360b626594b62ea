// quorvel sheet INPUT OUTPUT.png: one frame of the user's footage under every
// combination of a few settings, side by side with the options of each
// written under it, to choose a look by eye. Every cell is the frame a
// render with its options gives, rendered through the same host and module.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "offline/host.h"
#include "tools/quorvel/commands/commands.h"
#include "tools/quorvel/commands/thumbnail_grid.h"
#include "tools/quorvel/files/extensions.h"
#include "tools/quorvel/files/interruption.h"
#include "tools/quorvel/files/placement.h"
#include "tools/quorvel/files/sequence_names.h"
#include "tools/quorvel/files/shown_names.h"
#include "tools/quorvel/files/temporary_names.h"
#include "tools/quorvel/pipeline/frame_cache.h"
#include "tools/quorvel/pipeline/progress.h"
#include "tools/quorvel/render_job/control_keys.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/render_job/look_file.h"
#include "tools/quorvel/render_job/open_inputs.h"
#include "tools/quorvel/render_job/option_values.h"
#include "tools/quorvel/render_job/render_frames.h"
#include "tools/quorvel/render_job/render_options.h"
#include "tools/quorvel/render_job/report.h"

namespace quorvel {

namespace {

// One value of an axis: its caption line and the controls it sets (those
// of a look, or one control's value).
struct AxisItem {
    std::string caption;
    // Decides precedence in PlanCells: a look's controls lie under those of the command line, a
    // varied value over them.
    bool is_look = false;
    ControlTexts controls;
};

struct SheetOptions {
    RenderOptions render;  // INPUT, OUTPUT and what every cell shares
    bool has_at = false;
    std::string at_text;       // as given
    ControlKey at;             // the frame, numbered as --frames numbers it, or seconds
    int64_t cell_width = 320;  // thumbnails at most this wide
    std::vector<std::vector<AxisItem>> axes;  // across first, then down
    std::set<int> varied;                     // the controls a --vary sets
};

// The most a sheet may hold in memory (its shrunk frames and the picture
// drawn from them): far more than any sheet meant to be looked at, and
// refused before rendering rather than failing for want of memory at the
// end.
constexpr int64_t kMostSheetBytes = 4000000000;

// Render's options that mean nothing for one frame written as a picture.
bool RefusedForASheet(const std::string& name)
{
    // The caller has already cut off any =VALUE, so '--frames=1-5' is refused just like '--frames
    // 1-5'.
    return name == "--frames" || name == "--save-look" || name == "--stats" ||
           name == "--no-audio";
}

// "rgb-shift=0,4,8": the axis of one control at each value. A control
// varied on both axes would give each cell two values of it.
bool ParseVary(const std::string& text, std::vector<AxisItem>* axis, SheetOptions* o,
               std::string* error)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
        *error = "--vary takes CONTROL=VALUE,VALUE... (such as rgb-shift=0,4,8), not '" + text + "'";
        return false;
    }
    const std::string name = text.substr(0, eq);
    const Control* control = FindControl(name);
    if (!control) {
        *error = "--vary " + text + ": '" + name + "' is not a control (" + ControlOptionList() + ")";
        return false;
    }
    if (!o->varied.insert(control->index).second) {
        std::string values;
        for (const auto& axis_items : o->axes) {
            for (const AxisItem& item : axis_items) {
                if (!item.is_look && item.controls.count(control->index)) {
                    values += item.controls.at(control->index) + ",";
                }
            }
        }
        *error = "--vary " + name + " is given for both axes, so a cell would have two values of " +
                 "it; give them on one axis (--vary " + name + "=" + values + text.substr(eq + 1) +
                 ")";
        return false;
    }
    size_t start = eq + 1;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string value =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        KeyedValue parsed;
        std::string why;
        bool outside = false;
        if (!ParseControlValue(value, control->kind, &parsed, &why, &outside)) {
            *error = outside ? "--vary " + name + " " + value + ": " + why
                             : "malformed value '" + value + "' for --vary " + name + ": " + why;
            return false;
        }
        axis->push_back(AxisItem{"--" + name + " " + value, false, {{control->index, value}}});
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The sheet's own options; the rest goes to `rest` for render's parser.
// The --look files given form one axis together.
bool ParseSheetOwnArgs(const std::vector<std::string>& args, SheetOptions* o,
                       std::vector<std::string>* rest, std::string* error)
{
    int look_axis = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        if (name == "--") {
            rest->insert(rest->end(), args.begin() + i, args.end());
            return true;
        }
        bool has_value = false;
        const size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        if (RefusedForASheet(name)) {
            *error = "unknown option '" + name + "' for a sheet (try 'quorvel sheet --help')";
            return false;
        }
        if (name != "--at" && name != "--vary" && name != "--look" && name != "--cell-width") {
            rest->push_back(args[i]);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (name == "--at") {
            std::string why;
            bool outside = false;
            if (!ParseKeyTime(value, &o->at, &why, &outside)) {
                *error = outside ? "--at " + value + ": " + why
                                 : "malformed value '" + value + "' for --at: " + why;
                return false;
            }
            o->at_text = value;
            o->has_at = true;
            continue;
        }
        if (name == "--cell-width") {
            if (!ReadOptionInteger("cell-width", value, 16, 16384, "16 to 16384 pixels",
                                   &o->cell_width, error, "16 to 16384 pixels")) {
                return false;
            }
            continue;
        }
        if (name == "--look" && look_axis >= 0) {
            AxisItem item{"--look " + value, true, {}};
            if (!ReadLook(value, &item.controls, error)) return false;
            o->axes[look_axis].push_back(item);
            continue;
        }
        if (o->axes.size() == 2) {
            *error = "a sheet has at most two axes (--vary twice, or --look files and one --vary)";
            return false;
        }
        o->axes.emplace_back();
        if (name == "--vary") {
            if (!ParseVary(value, &o->axes.back(), o, error)) return false;
        } else {
            look_axis = static_cast<int>(o->axes.size()) - 1;
            AxisItem item{"--look " + value, true, {}};
            if (!ReadLook(value, &item.controls, error)) return false;
            o->axes.back().push_back(item);
        }
    }
    return true;
}

// Returns 0 when parsed, or the exit status after printing the reason.
int ParseSheetArgs(const std::vector<std::string>& args, SheetOptions* o)
{
    std::vector<std::string> rest, positional;
    std::string error;
    // Render's parser runs only once the sheet's own options are read and taken out, as it gets
    // just the rest. Every failure, from either parser or the checks below, leaves its text in
    // `error` for the one message at the end.
    if (ParseSheetOwnArgs(args, o, &rest, &error) &&
        ParseRenderOptions(rest, &o->render, &positional, &error)) {
        if (positional.size() != 2) {
            error = positional.size() < 2 ? "sheet needs an INPUT and an OUTPUT"
                                          : "unexpected argument '" + positional[2] + "'";
        } else if (ExtensionOf(positional[1]) != ".png") {
            error = "the sheet is a PNG file: " + positional[1] + " does not end in .png";
        } else {
            o->render.input = positional[0];
            o->render.output = positional[1];
            return 0;
        }
    }
    std::fprintf(stderr, "quorvel sheet: %s\n", error.c_str());
    return 2;
}

// The options every cell shares, for the sheet's title: not a control the
// command line gives that an axis varies.
std::string SharedOptions(const SheetOptions& s)
{
    const RenderOptions& o = s.render;
    std::string text;
    for (const auto& [index, value] : o.controls) {
        if (!s.varied.count(index)) text += " --" + ControlOption(index) + " " + value;
    }
    if (o.seed != 0) text += " --seed " + std::to_string(o.seed);
    if (!o.smart) text += " --protocol classic";
    return text;
}

// One cell: where it lies, the controls it renders with and its caption.
struct Cell {
    // Row and column count from 0, with the first axis across and the second down.
    A_long row = 0, column = 0;
    ControlCurves curves;
    std::string caption;
};

// Every cell's controls: its look's, then the command line's, then the
// values its axes vary; each warning said once. `back` and `ahead` grow to the window every cell needs.
bool PlanCells(const SheetOptions& s, const std::vector<PF_ParamDef>& defs, const KeyClock& clock,
               std::vector<Cell>* cells, A_long* back, A_long* ahead, std::string* error)
{
    // Stands in for an axis that was not given: one item without caption or controls, so the loops
    // below still run. No axis gives one cell, one axis of three values gives 1 x 3, and a second
    // axis of two looks gives 2 x 3.
    const std::vector<AxisItem> none = {AxisItem{}};
    const std::vector<AxisItem>& columns = s.axes.size() > 0 ? s.axes[0] : none;
    const std::vector<AxisItem>& rows = s.axes.size() > 1 ? s.axes[1] : none;
    // Cells share most of their controls, so the same warning would otherwise be printed once for
    // each of them.
    std::set<std::string> warned;
    for (A_long r = 0; r < A_long(rows.size()); ++r) {
        for (A_long c = 0; c < A_long(columns.size()); ++c) {
            const AxisItem* items[] = {&columns[c], &rows[r]};
            ControlTexts texts;
            for (const AxisItem* item : items) {
                // Replaces the whole set, so it must come before the other layers are added.
                // Nothing is lost by it, since all looks lie on one axis and a cell has at most
                // one.
                if (item->is_look) texts = item->controls;
            }
            // Later layers overwrite earlier ones. With a look's rgb-shift of 4, --rgb-shift 8 on
            // the command line and --vary rgb-shift=0, the cell renders with 0; without the --vary
            // it renders with 8.
            for (const auto& [index, value] : s.render.controls) texts[index] = value;
            Cell cell;
            cell.row = r;
            cell.column = c;
            for (const AxisItem* item : items) {
                if (!item->is_look) {
                    for (const auto& [index, value] : item->controls) texts[index] = value;
                }
                if (item->caption.empty()) continue;
                // One line for each axis, the column's first. Placeholder items add none, so a
                // sheet without axes has an empty caption.
                cell.caption += (cell.caption.empty() ? "" : "\n") + item->caption;
            }
            std::vector<std::string> warnings;
            if (!ControlCurvesFor(texts, defs, clock, &cell.curves, &warnings, error)) return false;
            for (const std::string& w : warnings) {
                if (warned.insert(w).second) std::fprintf(stderr, "quorvel: warning: %s\n", w.c_str());
            }
            A_long cell_back = 0, cell_ahead = 0;
            // A cell may need source frames before and after its own. The largest reach on each
            // side is kept, because one cache serves all the cells.
            CurvesSourceWindow(cell.curves, defs, clock.time_base, &cell_back, &cell_ahead);
            *back = std::max(*back, cell_back);
            *ahead = std::max(*ahead, cell_ahead);
            cells->push_back(std::move(cell));
        }
    }
    return true;
}

// Renders `frame` once for each cell into `grid`, with a progress line.
// False with a one-line reason (InterruptText when a signal stopped it).
bool RenderCells(const RenderOptions& o, const RenderInputs& in, A_long frame,
                 const std::vector<Cell>& cells, FrameCache* cache, ohost::Host* host,
                 ThumbnailGrid* grid, std::string* error)
{
    Progress progress(long(cells.size()), !o.quiet && Progress::StderrIsTerminal()
                                              ? Progress::Style::kTerminal
                                              : Progress::Style::kNone);
    ohost::World out(in.depth, in.clip.width, in.clip.height);
    long done = 0;
    for (const Cell& cell : cells) {
        if (Interrupted()) {
            *error = InterruptText();
            break;
        }
        ApplyCurves(cell.curves, host);
        const A_long time = frame * in.tb.time_step;
        const PF_Err err = o.smart ? host->RenderSmart(time, &out) : host->RenderClassic(time, &out);
        if (cache->Failed(error)) break;
        if (err != PF_Err_NONE) {
            *error = "the effect failed on " + (cell.caption.empty() ? "the frame" : cell.caption) +
                     " (error " + std::to_string(err) + ")";
            break;
        }
        grid->Set(cell.row, cell.column, out);
        progress.Update(++done);
    }
    progress.Finish();
    return done == long(cells.size());
}

// The timeline frame --at names (a frame number, or seconds from the first
// frame on the host's clock, as a key's time), or the clip's middle.
bool SheetFrame(const SheetOptions& s, const RenderInputs& in, A_long* frame, int64_t* number,
                std::string* error)
{
    const ClipInfo& clip = in.clip;
    const int64_t last_number = int64_t{clip.first_number} + clip.frame_count - 1;
    const std::string frames =
        " (frames " + std::to_string(clip.first_number) + "-" + std::to_string(last_number) + ")";
    if (!s.has_at) {
        *frame = clip.frame_count / 2;
    } else if (s.at.seconds) {
        // The frame showing at that time; a hair over, so that a time
        // written in decimals lands on the frame that starts there.
        const double f =
            std::floor(s.at.at * double(in.tb.time_scale) / double(in.tb.time_step) + 1e-9);
        if (!(f >= 0 && f < double(clip.frame_count))) {
            *error = "--at " + s.at_text + " is outside the clip" + frames;
            return false;
        }
        *frame = static_cast<A_long>(f);
    } else if (s.at.at < double(clip.first_number) || s.at.at > double(last_number)) {
        *error = "frame " + s.at_text + " is outside the clip" + frames;
        return false;
    } else {
        *frame = static_cast<A_long>(static_cast<int64_t>(s.at.at) - clip.first_number);
    }
    *number = int64_t{clip.first_number} + *frame;
    return true;
}

// OUTPUT as render names an image: a frame number in it (%04d) is the
// sheet's frame, %% a percent sign.
bool SheetOutputName(const std::string& output, int64_t number, std::string* name,
                     std::string* error)
{
    const Pattern pattern = ParsePattern(output, error);
    if (!error->empty()) return false;
    *name = pattern.valid ? pattern.Format(number) : pattern.prefix;
    return true;
}

// "22.9 GB"
std::string Gigabytes(int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}

// The grid of `cells` for frames of the clip, with their captions and
// the title, at thumbnails at most `cell_width` across.
std::unique_ptr<ThumbnailGrid> SheetGrid(const SheetOptions& s, const ClipInfo& clip,
                                         const std::vector<Cell>& cells, int64_t cell_width,
                                         const std::string& title)
{
    const A_long columns = s.axes.size() > 0 ? A_long(s.axes[0].size()) : 1;
    const A_long rows = s.axes.size() > 1 ? A_long(s.axes[1].size()) : 1;
    auto grid = std::make_unique<ThumbnailGrid>(rows, columns, clip.width, clip.height,
                                                static_cast<A_long>(cell_width));
    grid->SetTitle(title);
    for (const Cell& cell : cells) grid->SetCaption(cell.row, cell.column, cell.caption);
    return grid;
}

// A sheet too large to hold is refused with its size, what it would take
// and the --cell-width that would fit, before anything is rendered.
bool CheckSheetSize(const SheetOptions& s, const ClipInfo& clip, const std::vector<Cell>& cells,
                    const std::string& title, const ThumbnailGrid& grid, std::string* error)
{
    int64_t w = 0, h = 0, bytes = 0;
    if (!grid.Measure(&w, &h, &bytes, error)) {
        *error = "cannot write " + ShownName(s.render.output) + ": " + *error;
        return false;
    }
    if (bytes <= kMostSheetBytes) return true;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    *error = "a sheet of " + std::to_string(grid.columns()) + " x " + std::to_string(grid.rows()) +
             " cells of " + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
             " would be " + size + " pixels and take " + Gigabytes(bytes) + " of memory (" +
             Gigabytes(kMostSheetBytes) + " at most); ";
    // The widest cells that fit, shrinking frames by one more whole factor
    // at a time.
    const int64_t factor = (clip.width + s.cell_width - 1) / s.cell_width;
    for (int64_t f = std::max<int64_t>(factor, 1) + 1;; ++f) {
        const int64_t cell_width = (clip.width + f - 1) / f;
        if (cell_width < 16) break;
        if (!SheetGrid(s, clip, cells, cell_width, title)->Measure(&w, &h, &bytes, error)) {
            return false;
        }
        if (bytes <= kMostSheetBytes) {
            *error += "--cell-width " + std::to_string(cell_width) + " makes it " +
                      std::to_string(w) + "x" + std::to_string(h) + " (" + Gigabytes(bytes) + ")";
            return false;
        }
    }
    *error += "vary fewer values";
    return false;
}

int ExecuteSheet(SheetOptions s)
{
    RenderOptions& o = s.render;
    std::string error;
    RenderInputs in;
    if (!OpenInputs(o, &in, &error)) return ReportFailure(error);
    const ClipInfo& clip = in.clip;
    A_long frame = 0;
    int64_t at = 0;
    if (!SheetFrame(s, in, &frame, &at, &error) ||
        !SheetOutputName(o.output, at, &o.output, &error) ||
        !CheckNotInputs({o.output}, clip.files, &error) ||
        !CheckTargets({o.output}, o.overwrite, &error)) {
        return ReportFailure(error);
    }

    RenderEffect effect;
    std::vector<Cell> cells;
    A_long back = 0, ahead = 0;
    if (!StartEffect(o, in, &effect, &error) ||
        !PlanCells(s, effect.defs, KeyClock{clip.first_number, in.tb}, &cells, &back, &ahead,
                   &error)) {
        return ReportFailure(error);
    }
    const std::string title = o.input + "  frame " + std::to_string(at) + SharedOptions(s);
    const std::unique_ptr<ThumbnailGrid> grid = SheetGrid(s, clip, cells, s.cell_width, title);
    if (!CheckSheetSize(s, clip, cells, title, *grid, &error)) return ReportFailure(error);
    // One frame and the history it reaches, decoded once for every cell.
    auto cache = std::make_shared<FrameCache>(std::move(in.reader), in.depth, back, ahead);
    cache->SetWindow(frame, frame);
    effect.host->SetInput(cache);

    TestPoint("start");
    // From here on files of ours exist: a signal lets the clean-up run.
    OwnFilesSpan own_files;
    bool ok = RenderCells(o, in, frame, cells, cache.get(), effect.host.get(), grid.get(), &error);
    cache->Stop();
    Placement placement;
    if (ok) {
        const std::string temporary = TemporaryNameFor(o.output, NewTemporarySerials(1));
        ok = grid->Write(o.output, temporary, &error);
        if (ok) placement.Add(FinishedFile{temporary, o.output});
    }
    if (!ok || !placement.Run(o.overwrite, &error)) return ReportFailure(error);
    if (int status = ReportComplete(o.output)) return status;
    if (!o.quiet) {
        std::printf("wrote %s: %d x %d cells of frame %lld\n", ShownName(o.output).c_str(),
                    grid->columns(), grid->rows(), static_cast<long long>(at));
    }
    return 0;
}

}  // namespace

}  // namespace quorvel

int RunSheet(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::fputs(
            "usage: quorvel sheet INPUT OUTPUT.png [--at FRAME] [--vary CONTROL=V1,V2...]...\n"
            "                     [--look FILE]... [render options]\n"
            "renders one frame (its history included) under every combination of the values\n"
            "given, as a grid with each cell's options written under it:\n"
            "  --at FRAME|SECONDSs    the frame, numbered as --frames numbers it, or seconds\n"
            "                         from the first frame as a key's time (1.5s); default:\n"
            "                         the middle of the clip\n"
            "  --vary CONTROL=V1,V2   one axis: the control at each value (columns first,\n"
            "                         then rows; at most two axes)\n"
            "  --look FILE            each --look file is one value of a single axis\n"
            "  --cell-width N         shrink frames by a whole factor to at most N pixels\n"
            "                         across (default 320)\n"
            "every cell takes the render options given (controls, --seed, --depth,\n"
            "--protocol, --fps, --exr-layer, --module, --overwrite, --quiet); see\n"
            "'quorvel render --help'\n",
            stdout);
        return 0;
    }
    quorvel::SheetOptions options;
    if (int status = quorvel::ParseSheetArgs(args, &options)) return status;
    return quorvel::ExecuteSheet(std::move(options));
}
