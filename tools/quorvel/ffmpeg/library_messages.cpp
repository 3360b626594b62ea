#include "tools/quorvel/ffmpeg/library_messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>

namespace quorvel {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

// The latest error message of the library on this thread: a failed open
// returns a bare code (huge dimensions in a Y4M header give "Device or
// resource busy") while the log says what is wrong.
thread_local std::string t_last_message;

void OnLibraryMessage(void* object, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR) return;
    char text[256];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    t_last_message = line;
    // Frame-threaded decoding logs through copies of the decoder's context;
    // they share its opaque pointer.
    const AVClass* cls = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    if (cls != avcodec_get_class()) return;
    auto* log = static_cast<DecoderLog*>(static_cast<AVCodecContext*>(object)->opaque);
    if (!log) return;
    std::lock_guard<std::mutex> lock(log->mutex);
    if (!log->damaged.exchange(true)) log->first = line;
}

}  // namespace

void QuietLibraries()
{
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(OnLibraryMessage);
        return true;
    }();
    (void)once;
    t_last_message.clear();
}

std::string Reason(int code)
{
    return t_last_message.empty() ? AvError(code) : t_last_message;
}

}  // namespace quorvel
