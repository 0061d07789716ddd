#pragma once

#include <atomic>
#include <csignal>
#include <thread>

// SIGINT, SIGTERM, SIGHUP and SIGPIPE, taken by the run instead of ending
// the process at once: the run stops starting pictures, lets those in
// progress end (each either left as it was or wholly replaced, no
// temporary file left), reports what was done, then ends by the same
// signal.
//
// The signals are blocked from construction on, in every thread started
// afterwards too, and one thread of its own waits for them; so construct
// this before any other thread starts.
class TStopSignals {
public:
    TStopSignals();
    ~TStopSignals();  // unblocks (a signal still pending then acts as usual)
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // True once a signal came. Any thread; costs no system call.
    bool Stopped();
    // This run takes `signal` (it was not ignored when the run started).
    bool Takes(int signal) const { return sigismember(&set_, signal) == 1; }
    // Asks for a stop as if `signal` had come (a write into a closed pipe
    // reports EPIPE to the writer instead of signalling the process).
    void Stop(int signal);
    // The signal that stopped the run, 0 when none.
    int Signal() const { return signal_.load(); }
    // Ends the process by the signal that stopped the run, as if it had
    // not been caught, so a shell sees the usual status (128 + signal).
    [[noreturn]] void Raise();

private:
    void Wait();

    sigset_t set_{};
    sigset_t old_{};
    std::atomic<int> signal_{0};
    int wake_ = 0;        // a signal of the set, to end the waiting thread
    std::thread waiter_;  // not joinable when it could not be started
    std::atomic<bool> finishing_{false}, waiterDone_{false};
};
