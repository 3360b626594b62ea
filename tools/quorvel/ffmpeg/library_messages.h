// What FFmpeg's libraries say: the text of an error code, and their log,
// caught instead of printed so that every error of the command stays one
// line, and read for the damage some decoders report nowhere else.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace quorvel {

// The library's text for an error code.
std::string AvError(int code);

// What a reader's decoder said about damage. The library conceals some
// damage and says so only in its log (FFV1 replaces a slice that fails its
// CRC with the previous frame's, flags nothing on the frame and returns
// success), so its error messages are the only way to refuse such a file.
// A decoder whose context's `opaque` points at one has its messages noted
// there.
struct DecoderLog {
    std::atomic<bool> damaged{false};
    std::mutex mutex;
    std::string first;  // the first message, to show
};

// FFmpeg's own messages would break the one-line errors of the command:
// they are caught instead of printed.
void QuietLibraries();

// A failed call's reason: the library's own message when it logged one.
std::string Reason(int code);

}  // namespace quorvel
