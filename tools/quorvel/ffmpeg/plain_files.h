// What every part of quorvel that talks to FFmpeg's libraries shares: error
// text, and opening names as plain files only.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace quorvel {

// The library's text for an error code.
std::string AvError(int code);

// Names are files, never URLs: FFmpeg gets "file:" and the name as given,
// which its file protocol opens as a plain path whatever the name holds
// (`take:2.mp4`, `concat:a|b`, `file:x.mkv`), and no other protocol is
// allowed, not even for files a container might refer to.
int OpenInputFile(AVFormatContext** ctx, const std::string& path);
int OpenOutputFile(AVIOContext** pb, const std::string& path);

// An opened input, closed with its owner.
struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() { avformat_close_input(&ctx); }
};

}  // namespace quorvel
