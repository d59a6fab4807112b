// SPDX-License-Identifier: BSD-2-Clause
// The watchdog of the test binaries' main (tests/support/test_main.cpp). The
// test below never ends; it is disabled, and only the ctest entry `watchdog`
// runs it, with a one-second watchdog that must name it and abort.
#include <gtest/gtest.h>

#include <future>

namespace {

TEST(Watchdog, DISABLED_NeverEnds) {
  std::promise<void> never;
  never.get_future().wait();
}

}  // namespace
