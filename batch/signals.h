#pragma once

#include <atomic>
#include <csignal>
#include <thread>

// SIGINT, SIGTERM, SIGHUP and SIGPIPE, taken by the run instead of ending
// the process at once: the run stops starting pictures, lets those in
// progress end (each either left as it was or wholly replaced, no
// temporary file left), reports what was done, then ends by the same
// signal. A picture still in progress kGrace after the signal, or when a
// second signal comes, is given up and left as it was (Abandoned), so a
// huge picture cannot hold the stop back.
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
    // A descriptor that turns readable once a stop is asked for, to end a
    // wait in poll(); -1 when none could be had (then poll with a timeout
    // and ask Stopped()).
    int WakeFd() const { return wakeFd_; }
    // True once pictures in progress are to be given up. Any thread.
    bool Abandoned() const { return abandoned_.load(std::memory_order_relaxed); }
    static constexpr int kGraceMs = 500;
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
    int wake_ = 0;        // a signal of the set, to wake the waiting thread at the end
    std::thread waiter_;  // not joinable when it could not be started
    std::atomic<bool> finishing_{false}, waiterDone_{false}, abandoned_{false};
    int wakeFd_ = -1;  // an eventfd, written once by the first Stop()
};
