// Ctrl-C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) while a
// command runs. No thread is ever stopped in the middle of its work: a
// handler only passes the signal to one watching thread. Before any file
// of ours exists the command ends at once; from then on a signal only sets
// a flag, the render stops at its next check, everything it made is
// removed (or the old files put back) by the ordinary clean-up, and the
// command exits with 128 + the signal number. A signal that was ignored
// when the command started (nohup) stays ignored.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <spawn.h>
#endif

namespace quorvel {

// Installs the handler, blocks the signals in the calling thread (and so
// in every thread it starts later) and starts the watching thread. Call
// once, at the start of main. It also ignores SIGXFSZ, so that a write
// past a file-size limit (`ulimit -f`) fails with EFBIG and takes the path
// of a full disk (one line, the folder as it was) instead of ending the
// command where it stands with its hidden files left behind.
void WatchInterrupts();

#if !defined(_WIN32)
// Gives a program the command starts the signals it would have had from
// whoever started the command: the signal mask of that moment (the
// command's own threads block SIGINT, SIGTERM and SIGHUP) and SIGXFSZ at
// its default again unless it was ignored then.
void SetChildSignals(posix_spawnattr_t* attributes);
#endif

// Marks the span in which files of ours exist (temporaries, files moved
// aside, files being put into place): a signal then waits for the clean-up
// instead of ending the command at once. Nested spans count.
class OwnFilesSpan {
public:
    OwnFilesSpan();
    ~OwnFilesSpan();
    OwnFilesSpan(const OwnFilesSpan&) = delete;
    OwnFilesSpan& operator=(const OwnFilesSpan&) = delete;
};

// The signal received so far (its number), or 0.
int InterruptSignal();
bool Interrupted();
// "interrupted by SIGINT".
std::string InterruptText();

// Records that `output` (its name as shown, see shown_names.h) is complete
// and in place: a signal from then on says so in its line.
void NoteComplete(const std::string& output);

// Holds the interruption state still: a signal arriving until
// UnlockInterrupts counts as arriving after it. False (and nothing held)
// when a signal has already come.
bool LockUnlessInterrupted();
void UnlockInterrupts();

// A named moment of a render where the tests hold the command still: with
// QUORVEL_TEST_PAUSE=NAME and QUORVEL_TEST_DIR=FOLDER, the command writes
// its process id to FOLDER/paused at that moment and waits until
// FOLDER/resume exists (or a minute has passed), and when that file says
// "signalled", until a signal has been taken in. Does nothing otherwise.
void TestPoint(const char* name);

}  // namespace quorvel
