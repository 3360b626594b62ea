// builtin:demo, the generated clip behind `quorvel demo` and the tests.
#pragma once

#include <memory>
#include <string>

#include "tools/quorvel/read/frame_reader.h"

namespace quorvel {

// "builtin:demo" or "builtin:demo@WxH", at the rate `fps`.
std::unique_ptr<FrameReader> OpenBuiltinDemo(const std::string& spec, Rate fps,
                                             std::string* error);

}  // namespace quorvel
