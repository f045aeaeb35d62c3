// What the race tests share: their round count, and the failures their
// threads see, reported by the test thread (gtest assertions belong on the
// thread that runs the test).
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::test {

/// Rounds of a race: `rounds`, or fewer from QUORVANE_TEST_ROUNDS for slow
/// checkers (valgrind).
inline int roundCount(int rounds) {
  const char* text = std::getenv("QUORVANE_TEST_ROUNDS");
  return text ? std::atoi(text) : rounds;
}

class ThreadFailures {
public:
  void check(bool ok, const char* what, long value) {
    if (ok) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (texts.size() < 20) texts.push_back(std::string(what) + " gave " + std::to_string(value));
  }
  std::vector<std::string> texts;

private:
  std::mutex mutex;
};

} // namespace quorvane::test
