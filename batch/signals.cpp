#include "batch/signals.h"

#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

TStopSignals::TStopSignals() {
    sigemptyset(&set_);
    // A signal ignored when the run starts (nohup, a background job of a
    // script) stays ignored: a blocked signal would be kept pending.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&set_, s);
    }
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

TStopSignals::~TStopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

bool TStopSignals::Stopped() {
    if (signal_.load(std::memory_order_relaxed)) return true;
    const timespec now{0, 0};
    const int s = ::sigtimedwait(&set_, nullptr, &now);
    if (s > 0) Stop(s);
    return signal_.load() != 0;
}

void TStopSignals::Stop(int signal) {
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
}

void TStopSignals::Raise() {
    const int s = signal_.load();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(s, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, s);
    ::raise(s);  // pending while blocked; delivered by the unblock below
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::_Exit(128 + s);  // not reached unless the signal is held elsewhere
}
