// One of the input's other streams (audio, subtitles, data, an attachment)
// on its way into a video output, fed the input's packets of its stream in
// the file's order (see other_streams_writer.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>

namespace quorvel {

// The output's span in the input's time: output frame 0 shows file time
// start_us, and the output lasts length_us.
struct OutputSpan {
    int64_t start_us = 0, length_us = 0;
    int64_t end_us() const { return start_us + length_us; }
};

class StreamTrack {
public:
    virtual ~StreamTrack() = default;
    // Takes one packet of its stream (the track may change it).
    virtual bool Take(AVPacket* packet, std::string* error) = 0;
    // True while it needs more of the input to be written up to file time
    // `us` (audio: its samples up to there).
    virtual bool Wants(int64_t us) const
    {
        (void)us;
        return false;
    }
    // Writes what it holds up to there.
    virtual bool Flush(std::string* error)
    {
        (void)error;
        return true;
    }
    // The input has ended: its last packets, to the end of the output.
    virtual bool Finish(std::string* error)
    {
        (void)error;
        return true;
    }
};

}  // namespace quorvel
