// Polling wait for tests whose code under test runs on threads of its own.
#pragma once
#include <chrono>
#include <thread>

namespace zeltest {

// Polls cond every 2 ms until it holds or timeoutMs (real time) passes; returns cond().
template <class F>
bool WaitUntil(F&& cond, int timeoutMs = 30000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace zeltest
