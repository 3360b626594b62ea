// The input's other streams (audio, subtitles, data, attachments) carried
// into a video output beside its picture, in the input's order: copied
// when the container stores them as they are, converted when it stores
// them in another form (audio encoded as the container's own, text
// subtitles as its text), and otherwise left out, for the render to name.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <vector>

#include "tools/quorvel/ffmpeg/plain_files.h"
#include "tools/quorvel/footage/other_stream.h"
#include "tools/quorvel/write/frame_writer.h"
#include "tools/quorvel/write/stream_track.h"

namespace quorvel {

class OtherStreamsWriter {
public:
    OtherStreamsWriter() = default;
    ~OtherStreamsWriter();
    OtherStreamsWriter(const OtherStreamsWriter&) = delete;
    OtherStreamsWriter& operator=(const OtherStreamsWriter&) = delete;

    // Adds the streams of `info.streams_from` the output keeps to `muxer`
    // (before its header is written).
    bool Open(const OutputInfo& info, AVFormatContext* muxer, const std::string& path,
              std::string* error);
    // The streams the output cannot hold.
    const std::vector<OtherStream>& left_out() const { return left_out_; }
    // Writes them up to output time `us` (microseconds after output frame
    // 0); the muxer interleaves them with the frames.
    bool WriteUntil(int64_t us, std::string* error);
    // The rest, to the end of the output, and the encoders' last packets.
    bool Finish(std::string* error);

private:
    // The track that carries input stream `in` into `muxer`, or null when
    // the container cannot hold it.
    bool AddTrack(const AVStream* in, const OutputInfo& info, AVFormatContext* muxer,
                  std::string* error);
    // Reads the input's next packet and hands it to its stream's track.
    bool ReadPacket(std::string* error);
    // Reads packets until the input's file time reaches `read_to` and no
    // track wants more to cover `tracks_to`, or the input ends.
    bool ReadUntil(int64_t read_to, int64_t tracks_to, std::string* error);

    std::string path_;
    FormatInput input_;
    AVPacket* packet_ = nullptr;
    OutputSpan span_;
    bool done_ = false;            // the input is read to its end
    int64_t read_us_ = INT64_MIN;  // file time of the latest packet read
    std::vector<std::unique_ptr<StreamTrack>> tracks_;
    std::vector<StreamTrack*> by_input_;  // input stream index -> its track, or null
    std::vector<OtherStream> left_out_;
};

}  // namespace quorvel
