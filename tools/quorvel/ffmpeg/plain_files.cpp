/*
 * Both openers give FFmpeg a prefixed name and a one-entry option dictionary, then return its code
 * unchanged, negative on failure.
 */
#include "tools/quorvel/ffmpeg/plain_files.h"

namespace quorvel {

namespace {

std::string FileUrl(const std::string& path)
{
    return "file:" + path;
}

AVDictionary* FileProtocolOnly()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

}  // namespace

int OpenInputFile(AVFormatContext** ctx, const std::string& path)
{
    AVDictionary* options = FileProtocolOnly();
    const int ret = avformat_open_input(ctx, FileUrl(path).c_str(), nullptr, &options);
    // FFmpeg leaves the entries it did not use in options, so they are freed whether or not the
    // open succeeded.
    av_dict_free(&options);
    return ret;
}

int OpenOutputFile(AVIOContext** pb, const std::string& path)
{
    AVDictionary* options = FileProtocolOnly();
    const int ret = avio_open2(pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return ret;
}

}  // namespace quorvel
