// SPDX-License-Identifier: BSD-2-Clause
// The main of the test binaries: GoogleTest with a watchdog on each test. A
// test still running after 20 s of real time (QUASTRO_TEST_WATCHDOG seconds,
// when set) is named on stderr and the binary aborts, so a hang fails the run
// within seconds instead of holding it until ctest's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { watch(); }) {}

  ~Watchdog() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard lock(mutex_);
    running_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = Clock::now() + limit_;
    armed_ = true;
    changed_.notify_one();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_one();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!armed_) {
        changed_.wait(lock);
      } else if (Clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
      } else {
        std::fprintf(stderr, "\nwatchdog: %s still running after %.1f s of real time, aborting\n",
                     running_.c_str(), static_cast<double>(limit_.count()) / 1000.0);
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;
  Clock::time_point deadline_;
  bool armed_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

std::chrono::milliseconds WatchdogLimit() {
  double seconds = 20;
  if (const char* value = std::getenv("QUASTRO_TEST_WATCHDOG")) {
    char* end = nullptr;
    double given = std::strtod(value, &end);
    if (end != value && *end == '\0' && given > 0) seconds = given;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Watchdog watchdog(WatchdogLimit());
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(&watchdog);
  int result = RUN_ALL_TESTS();
  listeners.Release(&watchdog);
  return result;
}
