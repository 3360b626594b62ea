// The progress line on a terminal: frames done, frames per second, time left.
#pragma once

#include <chrono>
#include <cstdio>

namespace quorvel {

class Progress {
public:
    // Draws only when `enabled` (a terminal, not --quiet).
    Progress(long total, bool enabled);
    void Update(long done);
    void Finish();  // clears the line

    // Whether stderr is a terminal.
    static bool StderrIsTerminal();

private:
    long total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace quorvel
