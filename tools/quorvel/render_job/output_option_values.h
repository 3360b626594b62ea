// Reading the output options on the command line (--codec, --crf, --half...)
// into their record. What each value may be comes from the output rules
// (write/output_options.h); whether the output takes it is checked there,
// once the output's name is known.
#pragma once

#include <string>

#include "tools/quorvel/write/output_options.h"

namespace quorvel {

// Whether --NAME (without its dashes) is an output option taking a value.
bool IsOutputOption(const std::string& name);

// The field an output flag (--half) sets in `options`; null when NAME is no
// output flag.
bool* OutputFlag(const std::string& name, OutputOptions* options);

// Takes --NAME VALUE into `options`. False with a one-line reason when the
// value is malformed.
bool SetOutputOption(const std::string& name, const std::string& value, OutputOptions* options,
                     std::string* error);

}  // namespace quorvel
