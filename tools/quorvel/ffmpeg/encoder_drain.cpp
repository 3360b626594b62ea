/*
 * Pulls packets from an encoder until it has none ready, restamping each for its stream before the
 * interleaving muxer takes it.
 */
#include "tools/quorvel/ffmpeg/encoder_drain.h"

#include "tools/quorvel/ffmpeg/library_messages.h"
#include "tools/quorvel/files/interruption.h"

namespace quorvel {

bool DrainEncoder(AVCodecContext* encoder, AVPacket* packet, AVStream* stream,
                  AVFormatContext* muxer, const std::string& path, std::string* error)
{
    while (true) {
        if (Interrupted()) {
            *error = InterruptText();
            return false;
        }
        int ret = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder wants another frame, EOF that its flush is complete; both are
        // success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
        // The muxer may pick its own time base: from 1/25 to 1/12800, pts 3 becomes 1536.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_interleaved_write_frame(muxer, packet);
        if (ret < 0) {
            *error = "cannot write " + path + ": " + AvError(ret);
            return false;
        }
    }
}

}  // namespace quorvel
