// SPDX-License-Identifier: BSD-2-Clause
#include "app/options.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

using Words = std::vector<std::string>;

// Checks the text made from lists of serial devices: an empty list gives one line saying so, a
// link shows its target after an arrow, the usable flag picks the words in brackets, and the
// console flag overrides it with words of its own.
TEST(DeviceListLines, SaysWhereALinkLeadsAndWhetherTheUserMayOpenIt) {
  EXPECT_EQ(DeviceListLines({}), Words{"no serial devices found"});
  EXPECT_EQ(DeviceListLines({{"/dev/serial/by-id/usb-x-port0", "/dev/ttyUSB0", true},
                             {"/dev/ttyS0", "", false}}),
            (Words{"/dev/serial/by-id/usb-x-port0 -> /dev/ttyUSB0  (you may open it)",
                   "/dev/ttyS0  (you may not open it: join the dialout group, or run as root)"}));
  // A console is never offered, whatever its permission bits say.
  for (const bool usable : {true, false})
    EXPECT_EQ(DeviceListLines({{"/dev/ttyS0", "", usable, true}}),
              Words{"/dev/ttyS0  (the system console: quastro never opens it)"});
}

}  // namespace
}  // namespace quastro
