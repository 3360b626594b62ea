// Opening names through FFmpeg's libraries as plain files only, for reading
// (video, audio, a cluster render's chunks) and for writing.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace quorvel {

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
