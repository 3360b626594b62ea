// quorvel sheet INPUT OUTPUT.png: one frame of the user's footage under every
// combination of a few settings, side by side with the options of each
// written under it, to choose a look by eye.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "tools/quorvel/control_keys.h"
#include "tools/quorvel/controls.h"
#include "tools/quorvel/effect_instance.h"
#include "tools/quorvel/frame_cache.h"
#include "tools/quorvel/interrupt.h"
#include "tools/quorvel/look_file.h"
#include "tools/quorvel/placement.h"
#include "tools/quorvel/progress.h"
#include "tools/quorvel/render_command.h"
#include "tools/quorvel/thumbnail_grid.h"

namespace quorvel {

namespace {


// One value of an axis: its caption line and the controls it sets, over a
// look's when it names one.
struct AxisItem {
    // "--rgb-shift 4" or "--look FILE"; empty only in the blank item that stands for an absent
    // axis.
    std::string caption;
    // Also decides how `controls` is applied: with a look named they are the base of a cell's
    // controls, without one they go on top of everything else.
    std::string look;  // a look file, or ""
    ControlTexts controls;
};

struct SheetOptions {
    RenderOptions render;
    // Kept apart from `at` because 0 is a frame number a user may give; while false, the middle of
    // the clip is taken.
    bool has_at = false;
    int64_t at = 0;
    int64_t cell_width = 320;  // thumbnails at most this wide
    std::vector<std::vector<AxisItem>> axes;  // columns first, then rows
};

// Splits "rgb-shift=0,4,8" into one item per value.
bool ParseVary(const std::string& text, std::vector<AxisItem>* axis, std::string* error)
{
    // The first '=' ends the control's name. Without one, or with nothing after it, there is no
    // value to vary.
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
    // For "rgb-shift=0,4,8" the '=' is at 9: start 10 gives "0", start 12 gives "4", and start 14
    // finds no further comma and gives "8", the last. Every comma ends a value, so a keyed value
    // with commas in it cannot be one step of an axis.
    size_t start = eq + 1;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string value = text.substr(start, comma == std::string::npos ? comma : comma - start);
        ControlValue parsed;
        std::string why;
        // `parsed` only serves to check the value. The item keeps the text, since
        // EffectInstance::Curves takes texts when the cells are built.
        if (!ParseControlValue(value, control->kind, &parsed, &why)) {
            *error = "malformed value '" + value + "' for --vary " + name + ": " + why;
            return false;
        }
        axis->push_back(AxisItem{"--" + name + " " + value, "", {{control->index, value}}});
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Returns 0 when parsed, or the exit status after printing the reason.
int ParseSheetArgs(const std::vector<std::string>& args, SheetOptions* o)
{
    // Sorts the arguments in one pass: the sheet's own options are handled here, the others are
    // gathered in `rest` for ParseRenderOptions. A problem sets `error` and leaves the loop, and
    // the steps after it run only while `error` is empty.
    std::vector<std::string> rest;
    std::string error;
    int look_axis = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool has_value = false;
        if (name == "--") {
            // The "--" goes along with what follows it, so the render parser sees the marker too
            // and nothing behind it is taken for a sheet option.
            rest.insert(rest.end(), args.begin() + i, args.end());
            break;
        }
        const size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        // RenderOptions has a place for each of these, but a sheet makes no use of them, so they
        // are refused here before the render parser sees them.
        if (name == "--frames" || name == "--save-look" || name == "--stats" ||
            name == "--no-audio") {
            error = "unknown option '" + name + "' for a sheet (try 'quorvel sheet --help')";
            break;
        }
        if (name != "--at" && name != "--vary" && name != "--look" && name != "--cell-width") {
            // The argument as given, not the split `name`, so "--seed=3" arrives whole. A value in
            // an argument of its own follows on a later turn of the loop.
            rest.push_back(args[i]);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                break;
            }
            // Steps over the value, so the next turn does not read it as an argument.
            value = args[++i];
        }
        if (name == "--at") {
            if (!ParseWholeNumber(value, 0, INT32_MAX, &o->at)) {
                error = "malformed value '" + value + "' for --at (a frame number)";
                break;
            }
            o->has_at = true;
            continue;
        }
        if (name == "--cell-width") {
            if (!ParseWholeNumber(value, 16, 16384, &o->cell_width)) {
                error = "malformed value '" + value + "' for --cell-width (16 to 16384 pixels)";
                break;
            }
            continue;
        }
        std::vector<AxisItem>* axis = nullptr;
        // All --look files share one axis, wherever they stand, while each --vary opens its own.
        // "--look a --vary rgb-shift=0,4,8 --look b" gives two columns (a, b) and three rows. The
        // axis is remembered by index because adding to `axes` can move its elements.
        if (name == "--look" && look_axis >= 0) {
            axis = &o->axes[look_axis];
        } else {
            if (o->axes.size() == 2) {
                error = "a sheet has at most two axes (--vary twice, or --look files and one --vary)";
                break;
            }
            if (name == "--look") look_axis = static_cast<int>(o->axes.size());
            o->axes.emplace_back();
            axis = &o->axes.back();
        }
        if (name == "--vary") {
            if (!ParseVary(value, axis, &error)) break;
        } else {
            AxisItem item{"--look " + value, value, {}};
            // Looks are read during parsing, so a bad file ends the command before any footage is
            // opened.
            if (!ReadLook(value, &item.controls, &error)) break;
            axis->push_back(item);
        }
    }
    std::vector<std::string> positional;
    if (error.empty() && ParseRenderOptions(rest, &o->render, &positional, &error)) {
        if (positional.size() != 2) {
            error = positional.size() < 2 ? "sheet needs an INPUT and an OUTPUT"
                                          : "unexpected argument '" + positional[2] + "'";
        } else if (ExtensionOf(positional[1]) != ".png") {
            error = "the sheet is a PNG file: " + positional[1] + " does not end in .png";
        } else {
            o->render.input = positional[0];
            o->render.output = positional[1];
        }
    }
    if (error.empty()) return 0;
    std::fprintf(stderr, "quorvel sheet: %s\n", error.c_str());
    // 2 marks a command line that could not be used; ExecuteSheet returns 1 for a failure in the
    // work itself.
    return 2;
}

void PrintError(const std::string& message)
{
    std::fprintf(stderr, "quorvel: %s\n", message.c_str());
}

// The options every cell shares, for the sheet's title.
std::string SharedOptions(const RenderOptions& o)
{
    // Seed and protocol appear only when they differ from the defaults, which keeps the title
    // short.
    std::string text;
    for (const auto& [index, value] : o.controls) text += " --" + ControlOption(index) + " " + value;
    if (o.seed != 0) text += " --seed " + std::to_string(o.seed);
    if (!o.smart) text += " --protocol classic";
    return text;
}

}  // namespace

// Builds the curves of all cells before rendering any, because the frame cache needs the widest
// span of input that a cell reaches. The cells are then rendered one after another into a grid,
// which is written under a temporary name and moved into place. Returns 0, 1 after printing a
// failure, or 128 plus the signal's number when interrupted.
int ExecuteSheet(const SheetOptions& s)
{
    const RenderOptions& o = s.render;
    std::string error;
    ReadOptions read;
    read.fps = o.fps;
    read.fps_given = o.fps_given;
    read.exr_layer = o.exr_layer;
    std::unique_ptr<FrameReader> reader = OpenReader(o.input, read, &error);
    if (!reader) {
        PrintError(error);
        return 1;
    }
    // A copy, since `reader` is given to the frame cache further down while the clip's facts are
    // still needed.
    const ClipInfo clip = reader->info();
    const int64_t last_number = int64_t{clip.first_number} + clip.frame_count - 1;
    // In the input's own numbering: a clip of 48 frames starting at 1001 ends at 1048, and its
    // default frame is 1001 + 24 = 1025.
    const int64_t at = s.has_at ? s.at : clip.first_number + clip.frame_count / 2;
    if (at < clip.first_number || at > last_number) {
        PrintError("frame " + std::to_string(at) + " is outside the clip (frames " +
                   std::to_string(clip.first_number) + "-" + std::to_string(last_number) + ")");
        return 1;
    }
    // From here on the frame counts from 0; `at` stays for the texts shown to the user.
    const A_long frame = static_cast<A_long>(at - clip.first_number);
    // --fps is the fallback for an input that does not state its rate.
    const TimeBase tb = TimeBaseFor(clip.rate_known ? clip.rate : o.fps);
    const ohost::Depth depth = o.depth == 8    ? ohost::Depth::k8
                               : o.depth == 16 ? ohost::Depth::k16
                               : o.depth == 32 ? ohost::Depth::kFloat
                                               : clip.native_depth;
    // Checked before the effect starts, so an output that is one of the inputs or may not be
    // replaced costs no rendering.
    if (!CheckNotInputs({o.output}, clip.files, &error) ||
        !CheckTargets({o.output}, o.overwrite, &error)) {
        PrintError(error);
        return 1;
    }

    EffectInstance effect;
    if (!effect.Start(o.module, tb, o.seed, &error)) {
        PrintError(error);
        return 1;
    }

    // Every cell's controls: its look's, then the command line's, then the
    // values the axes vary.
    const std::vector<AxisItem> none = {AxisItem{}};
    const std::vector<AxisItem>& columns = s.axes.size() > 0 ? s.axes[0] : none;
    const std::vector<AxisItem>& rows = s.axes.size() > 1 ? s.axes[1] : none;
    KeyClock clock;
    clock.first_number = clip.first_number;
    clock.time_base = tb;
    struct Cell {
        A_long row, column;
        ControlCurves curves;
        std::string caption;
    };
    std::vector<Cell> cells;
    std::set<std::string> warned;
    A_long back = 0, ahead = 0;
    for (A_long r = 0; r < A_long(rows.size()); ++r) {
        for (A_long c = 0; c < A_long(columns.size()); ++c) {
            ControlTexts texts;
            // Assigns the whole set, which is right only as the first step, while `texts` is
            // empty. At most one of the two items names a look, because looks share an axis.
            for (const AxisItem* item : {&columns[c], &rows[r]}) {
                if (!item->look.empty()) texts = item->controls;
            }
            for (const auto& [index, value] : o.controls) texts[index] = value;
            // Last, so the varied value wins: with 8 from the look, 2 from the command line and 4
            // from --vary, the cell gets 4. If both axes vary the same control, the row's value
            // replaces the column's.
            for (const AxisItem* item : {&columns[c], &rows[r]}) {
                if (item->look.empty()) {
                    for (const auto& [index, value] : item->controls) texts[index] = value;
                }
            }
            Cell cell{r, c, {}, ""};
            std::vector<std::string> warnings;
            if (!effect.Curves(texts, clock, &cell.curves, &warnings, &error)) {
                PrintError(error);
                return 1;
            }
            for (const std::string& w : warnings) {
                // Cells share most of their controls, so the same warning would come back for many
                // of them; the set lets each text through once per sheet.
                if (warned.insert(w).second) std::fprintf(stderr, "quorvel: warning: %s\n", w.c_str());
            }
            for (const AxisItem* item : {&columns[c], &rows[r]}) {
                if (item->caption.empty()) continue;
                cell.caption += (cell.caption.empty() ? "" : "\n") + item->caption;
            }
            A_long cell_back = 0, cell_ahead = 0;
            SourceWindow(cell.curves, effect.defs(), tb, &cell_back, &cell_ahead);
            // The maximum over the cells: if one reaches back 2 frames and another 5, the cache is
            // built for 5 and serves both.
            back = std::max(back, cell_back);
            ahead = std::max(ahead, cell_ahead);
            cells.push_back(std::move(cell));
        }
    }

    // One frame and the history it reaches, decoded once for every cell.
    auto cache = std::make_shared<FrameCache>(std::move(reader), depth, back, ahead);
    // First and last are the same because the sheet shows a single frame; the neighbours it needs
    // come from `back` and `ahead`.
    cache->SetWindow(frame, frame);
    effect.host().SetInput(cache);
    ThumbnailGrid grid(A_long(rows.size()), A_long(columns.size()), clip.width, clip.height,
                       static_cast<A_long>(s.cell_width));
    grid.SetTitle(o.input + "  frame " + std::to_string(at) + SharedOptions(o));

    TestPoint("start");
    OwnFilesSpan own_files;
    Progress progress(long(cells.size()), !o.quiet && Progress::StderrIsTerminal());
    // One buffer for all cells. Each render writes over it, so grid.Set has to come before the
    // next cell's turn.
    ohost::World out(depth, clip.width, clip.height);
    long done = 0;
    for (const Cell& cell : cells) {
        // Leaves `error` empty, which is why the test after the loop asks about the interruption
        // as well.
        if (Interrupted()) break;
        effect.Apply(cell.curves);
        const A_long time = frame * tb.time_step;
        const PF_Err err = o.smart ? effect.host().RenderSmart(time, &out)
                                   : effect.host().RenderClassic(time, &out);
        // Asked before the effect's own result: when the input could not be read, that reason is
        // more use than the error number the effect may return because of it.
        if (cache->Failed(&error)) break;
        if (err != PF_Err_NONE) {
            error = "the effect failed on " + (cell.caption.empty() ? "the frame" : cell.caption) +
                    " (error " + std::to_string(err) + ")";
            break;
        }
        grid.Set(cell.row, cell.column, out);
        grid.SetCaption(cell.row, cell.column, cell.caption);
        progress.Update(++done);
    }
    progress.Finish();
    cache->Stop();

    // After a failed cell or an interruption nothing is written, not even the cells already done.
    bool ok = error.empty() && !Interrupted();
    Placement placement;
    if (ok) {
        // The PNG is written under this name first and gets its real one only from placement.Run,
        // so a failed write does not leave half a sheet at the output's path.
        const std::string temporary = TemporaryNameFor(o.output, NewTemporarySerials(1));
        ok = grid.Write(o.output, temporary, &error);
        if (ok) placement.Add(FinishedFile{temporary, o.output});
    }
    if (ok) ok = placement.Run(o.overwrite, &error);
    if (!ok) {
        // Before the error, so that an interrupted run ends with the signal's status even when a
        // step also left a message.
        if (Interrupted()) {
            PrintError(InterruptText());
            return 128 + InterruptSignal();
        }
        PrintError(error);
        return 1;
    }
    NoteComplete(o.output);
    if (!o.quiet) {
        std::printf("wrote %s: %zu x %zu cells of frame %lld\n", o.output.c_str(), columns.size(),
                    rows.size(), static_cast<long long>(at));
    }
    return 0;
}

}  // namespace quorvel

// A help option anywhere among the arguments wins, even if the others are malformed, because this
// scan comes before any parsing.
int RunSheet(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(
                "usage: quorvel sheet INPUT OUTPUT.png [--at FRAME] [--vary CONTROL=V1,V2...]...\n"
                "                     [--look FILE]... [render options]\n"
                "renders one frame (its history included) under every combination of the values\n"
                "given, as a grid with each cell's options written under it:\n"
                "  --at FRAME             the frame, numbered as --frames numbers it (default:\n"
                "                         the middle of the clip)\n"
                "  --vary CONTROL=V1,V2   one axis: the control at each value (columns first,\n"
                "                         then rows; at most two axes)\n"
                "  --look FILE            each --look file is one value of a single axis\n"
                "  --cell-width N         shrink frames by a whole factor to at most N pixels\n"
                "                         across (default 320)\n"
                "every cell takes the render options given (controls, --seed, --depth,\n"
                "--protocol, --fps, --module, --overwrite, --quiet); see 'quorvel render --help'\n",
                stdout);
            return 0;
        }
    }
    quorvel::SheetOptions options;
    if (int status = quorvel::ParseSheetArgs(args, &options)) return status;
    return quorvel::ExecuteSheet(options);
}
