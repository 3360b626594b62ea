// A video writer's other door (builds with FFmpeg only): packets coded
// elsewhere by an encoder set up exactly as its own (a cluster job's
// chunks), written into its file as its own would be. The container, its
// tags and the audio beside the frames are the writer's, so the file is the
// one a render of the same frames writes, but for the packets' bytes.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

#include "offline/host.h"
#include "tools/quorvel/write/frame_writer.h"

namespace quorvel {

class CodedVideoInput {
public:
    virtual ~CodedVideoInput() = default;
    // What the writer's own encoder makes: a packet belongs in the file only
    // when its stream has the same codec, picture and codec headers.
    virtual const AVCodecParameters* Parameters() const = 0;
    // One frame's duration, and the unit of the file's times.
    virtual AVRational FrameDuration() const = 0;
    virtual AVRational TimeBase() const = 0;
    // Writes `packet` (its times in TimeBase()), and the audio up to the end
    // of output frame `through`.
    virtual bool WriteCoded(AVPacket* packet, A_long through, std::string* error) = 0;
};

// The coded door of a writer OpenVideoWriter made; null for other writers.
CodedVideoInput* CodedInputOf(FrameWriter* writer);

}  // namespace quorvel
