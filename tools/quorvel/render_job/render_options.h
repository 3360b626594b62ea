// Reading the command line of a render: quorvel render's options, which the
// demo and the cluster's commands take too, as one plain record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/quorvel/footage/rate.h"
#include "tools/quorvel/read/frame_reader.h"
#include "tools/quorvel/write/output_options.h"

namespace quorvel {

struct RenderOptions {
    std::string input, output;
    std::map<int, std::string> controls;  // parameter index (1..7) -> value as given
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
// values of an option replace earlier ones.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions* options,
                        std::vector<std::string>* positional, std::string* error);

// How the options say to read the input.
ReadOptions ReadOptionsFor(const RenderOptions& options);

}  // namespace quorvel
