// Reading the command line of a render: quorvel render's options, which the
// demo and the cluster's commands take too, as one plain record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/frame_reader.h"
#include "tools/quorvel/render_job/effect_controls.h"
#include "tools/quorvel/write/output_options.h"

namespace quorvel {

struct RenderOptions {
    std::string input, output;
    ControlTexts controls;  // parameter index (1..7) -> value as given (a --look's beneath)
    std::string look;       // --look FILE, read into `controls` by the parser
    std::string save_look;  // --save-look FILE: the controls in effect, saved with the render
    int depth = 0;                        // 8, 16, 32, or 0 for the input's own
    bool smart = true;
    bool has_frames = false;
    int64_t frames_from = 0, frames_to = 0;  // as numbered in the input
    bool fps_given = false;
    Rate fps{24, 1};
    int threads = 0;  // 0: every core
    uint32_t seed = 0;
    std::string module;  // empty: the module beside the executable
    bool quiet = false;
    bool overwrite = false;
    bool stats = false;
    bool no_audio = false;
    std::string exr_layer;  // the OpenEXR layer to read; "": plain R, G, B, A
    OutputOptions output_options;  // the output's codec, quality, depth and compression
};

// Parses the arguments after "render": exactly INPUT and OUTPUT besides the
// options. False with a one-line reason.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* options,
                     std::string* error);
// Parses the options and returns the other arguments as they come; later
// values of an option replace earlier ones. A --look file is read here,
// its controls beneath those of the command line wherever --look stands; a
// bad one fails the parse with its one line.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions* options,
                        std::vector<std::string>* positional, std::string* error);

// Puts the controls of the look at `path` beneath `options`' own: a
// control the command line gave keeps its value. `added`, when not null,
// gets an option for each control the look gave ("--rgb-shift=0@0,8@24").
// False with the look's one-line reason.
bool AddLook(const std::string& path, RenderOptions* options, std::vector<std::string>* added,
             std::string* error);

// Options as given (already parsed without error, no INPUT or OUTPUT) in
// one canonical form: each option once, with the last value it was given
// (the one a render takes), as "--name=value" or "--name" for a flag, in
// the order of their names. Two command lines that differ only in the
// order or spelling of their options ("--seed 7" or "--seed=7") give the
// same list.
std::vector<std::string> CanonicalOptions(const std::vector<std::string>& args);

// How the options say to read the input.
ReadOptions ReadOptionsFor(const RenderOptions& options);

}  // namespace quorvel
