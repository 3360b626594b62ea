#include "tools/quorvel/pipeline/progress.h"

#include <string>

#if defined(_WIN32)
#include <io.h>
#define QUORVEL_ISATTY(fd) _isatty(fd)
#define QUORVEL_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define QUORVEL_ISATTY(fd) isatty(fd)
#define QUORVEL_FILENO(f) fileno(f)
#endif

namespace quorvel {

Progress::Progress(long total, Style style)
    : total_(total), style_(style), start_(std::chrono::steady_clock::now()), last_time_(start_)
{
}

bool Progress::StderrIsTerminal()
{
    return QUORVEL_ISATTY(QUORVEL_FILENO(stderr)) != 0;
}

void Progress::Update(long done)
{
    if (style_ == Style::kNone || total_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (style_ == Style::kLines) {
        const bool quarter = done * 4 / total_ > last_line_ * 4 / total_;
        if (done == total_ || (!quarter && now - last_time_ < std::chrono::minutes(1))) return;
        last_line_ = done;
        last_time_ = now;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    char left[32] = "--:--";
    if (fps > 0) {
        const long seconds = static_cast<long>(static_cast<double>(total_ - done) / fps + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    if (style_ == Style::kLines) {
        std::fprintf(stderr, "%ld/%ld frames  %.1f fps  %s left\n", done, total_, fps, left);
        std::fflush(stderr);
        return;
    }
    constexpr int kBar = 30;
    const int filled = static_cast<int>(kBar * done / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBar - filled), '.');
    std::fprintf(stderr, "\r[%s] %ld/%ld frames  %.1f fps  %s left ", bar.c_str(), done, total_,
                 fps, left);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish()
{
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace quorvel
