/*
 * Redraws a single stderr line in place, with speed and time left averaged since construction,
 * then blanks it if anything was drawn.
 */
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

Progress::Progress(long total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now())
{
}

bool Progress::StderrIsTerminal() { return QUORVEL_ISATTY(QUORVEL_FILENO(stderr)) != 0; }

void Progress::Update(long done)
{
    if (!enabled_ || total_ <= 0) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    constexpr int kBar = 30;
    // Multiplying first keeps the integer division from losing the fraction: 48 of 96 gives 30 *
    // 48 / 96 = 15 marks. done must stay within 0..total_, or one of the two lengths goes negative
    // and wraps as size_t.
    const int filled = static_cast<int>(kBar * done / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBar - filled), '.');
    char left[32] = "--:--";
    // Before the first frame the rate is 0, so the placeholder stays and nothing divides by zero.
    if (fps > 0) {
        const long seconds = static_cast<long>(static_cast<double>(total_ - done) / fps + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    std::fprintf(stderr, "\r[%s] %ld/%ld frames  %.1f fps  %s left ", bar.c_str(), done, total_,
                 fps, left);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish()
{
    if (!drawn_) return;
    // A carriage return erases nothing, so 79 spaces overwrite the text.
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace quorvel
