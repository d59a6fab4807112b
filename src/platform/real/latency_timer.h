// SPDX-License-Identifier: BSD-2-Clause
// The latency timer of a USB serial adapter: the adapter holds received
// bytes back until it runs out (16 ms by default on FTDI chips), which puts
// every time code's arrival up to that late. While quastro holds such a
// device the timer stands at 1 ms; the old value comes back when it lets go.
#pragma once

#include <string>

namespace quastro {

// The sysfs file of the latency timer of the adapter behind `device` (a
// link, such as /dev/serial/by-id/..., is followed), in the sysfs tree at
// `sysfsRoot`; "" when the device has none (a motherboard port, a
// pseudo-terminal).
std::string LatencyTimerFile(const std::string& device, const std::string& sysfsRoot = "/sys");

class LatencyTimer {
 public:
  // Brings the timer of the adapter behind `device`, open at `fd`, to 1 ms:
  // through its sysfs file, else through the port's low-latency flag.
  // Returns "" when it stands at 1 ms now or there is none, else the line
  // that says why not and how to fix it.
  std::string lower(int fd, const std::string& device, const std::string& sysfsRoot = "/sys");
  // Puts back what lower() changed (the device may be gone: then nothing).
  void restore(int fd);

 private:
  std::string file_;  // the sysfs file written, "" when none was
  int previous_ = 0;  // its value before
  bool flagSet_ = false;  // the low-latency flag was set instead
};

}  // namespace quastro
