// What the GUI test hosts share: their report, one line per event on standard output, and an end of their own for
// when the test that drives them does not come to one.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zbtest {

// Whole lines from any thread, flushed at once: the test waits for each as it comes.
inline void say(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// After the seconds in the environment variable env (default_secs when it is unset), says "TIMEOUT" and calls end.
inline void end_after(const char* env, int default_secs, std::function<void()> end) {
  const char* secs_env = std::getenv(env);
  const int secs = secs_env != nullptr ? std::atoi(secs_env) : default_secs;
  std::thread([secs, end = std::move(end)] {
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    say("TIMEOUT");
    end();
  }).detach();
}

}  // namespace zbtest
