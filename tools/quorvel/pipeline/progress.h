// A render's progress: frames done, frames per second, time left. On a
// terminal it is one line drawn over itself; in a log (a cluster task's) it
// is a line now and then, for a reader who looks in later.
#pragma once

#include <chrono>
#include <cstdio>

namespace quorvel {

class Progress {
public:
    enum class Style {
        kNone,
        kTerminal,  // one line on stderr, drawn over and cleared at the end
        kLines,     // a line on stderr every quarter of the frames, and at most a minute apart
    };
    Progress(long total, Style style);
    void Update(long done);
    void Finish();  // clears the terminal's line

    // Whether stderr is a terminal.
    static bool StderrIsTerminal();

private:
    long total_;
    Style style_;
    bool drawn_ = false;
    long last_line_ = 0;  // kLines: frames done at the last line
    std::chrono::steady_clock::time_point start_, last_time_;
};

}  // namespace quorvel
