#pragma once
// For the stall benchmarks: with the environment variable given to Start()
// set, the main thread's stack is printed to stderr every 10 ms while the main
// loop has not ticked (Beat()) for 20 ms, to tell what a stall runs or waits on.
#include <execinfo.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <thread>

class StallStacks {
public:
    static void Beat() { lastBeatUs_.store(NowUs(), std::memory_order_relaxed); }
    static void Start(const char* variable) {
        if (!g_getenv(variable)) return;
        void* warm[1];
        backtrace(warm, 1);  // loads the unwinder before any signal needs it
        mainThread_ = pthread_self();
        std::signal(SIGPROF, [](int) {
            void* frames[48];
            const int n = backtrace(frames, 48);
            const char line[] = "---- main thread during a stall:\n";
            if (write(2, line, sizeof line - 1) < 0) return;
            backtrace_symbols_fd(frames, n, 2);
        });
        Beat();
        std::thread([start = NowUs()] {
            long long lastSample = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const long long now = NowUs(), beat = lastBeatUs_.load(std::memory_order_relaxed);
                if (now - beat > 20000 && now - lastSample >= 10000) {
                    lastSample = now;
                    // When, so that a stack can be matched with the stall a benchmark reports.
                    std::fprintf(stderr, "---- %lld ms without a tick, %.2f s after the start\n", (now - beat) / 1000,
                                 static_cast<double>(now - start) / 1e6);
                    pthread_kill(mainThread_, SIGPROF);
                }
            }
        }).detach();
    }

private:
    static long long NowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static inline std::atomic<long long> lastBeatUs_{0};
    static inline pthread_t mainThread_{};
};
