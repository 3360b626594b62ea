// What the image-sequence reader and writer share about OpenImageIO: its
// error text as one line, and its type for each kind of file sample.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

#include "tools/quorvel/convert/sample_conversion.h"

namespace quorvel {

inline std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text.empty() ? "the file is damaged or truncated" : text;
}

inline OIIO::TypeDesc TypeOf(Sample s)
{
    switch (s) {
        case Sample::kU8: return OIIO::TypeDesc::UINT8;
        case Sample::kU16: return OIIO::TypeDesc::UINT16;
        case Sample::kF32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

}  // namespace quorvel
