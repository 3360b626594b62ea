/*
 * Logs named callback calls and makes chosen ones fail. Enter does both: it appends a record while
 * recording is on, then looks up a failure planned under that name. One mutex guards the log, the
 * plans, the counters and the recording flag.
 */
#include "offline/host.h"

namespace ohost {

// A k of 0 fails every call, otherwise only the k-th since this plan was set: with k = 2 the calls
// give none, err, none. Planning again replaces the old plan and restarts its count.
void Instrumentation::FailCall(const std::string& callback, int k, PF_Err err)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[callback] = Failure{k, err, false};
    counts_[callback] = 0;
}

void Instrumentation::ThrowOnCall(const std::string& callback, int k, PF_Err err)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[callback] = Failure{k, err, true};
    counts_[callback] = 0;
}

void Instrumentation::ClearFailures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.clear();
}

PF_Err Instrumentation::Enter(const std::string& name, std::vector<int64_t> args, double value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the failure check, so a call made to fail still appears.
    if (recording_) calls_.push_back(CallRecord{name, std::move(args), value});
    auto it = failures_.find(name);
    if (it == failures_.end()) return PF_Err_NONE;
    int count = ++counts_[name];
    const Failure failure = it->second;
    if (failure.k != 0 && failure.k != count) return PF_Err_NONE;
    // Unwinding releases the lock.
    if (failure.thrown) throw PF_Err{failure.err};
    return failure.err;
}

std::vector<CallRecord> Instrumentation::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> Instrumentation::CallNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const CallRecord& call : calls_) names.push_back(call.name);
    return names;
}

void Instrumentation::ClearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

int Instrumentation::CountOf(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const CallRecord& call : calls_) n += call.name == name;
    return n;
}

void Instrumentation::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
}

}  // namespace ohost
