// SPDX-License-Identifier: BSD-2-Clause
// The receiver model as a whole: where the instrument's output and the
// wire's pacing meet (time codes between output lines), driven through
// quastro's own channel and reply reader on the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sim/receiver_model.h"
#include "support/receiver_rig.h"
#include "support/sim_platform.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

// ---- the time code on the wire ---------------------------------------------------

TEST(ReceiverModel, TimeCodesGoBetweenOutputLines) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  int codes = 0, pages = 0;
  for (int round = 0; round < 4; ++round) {
    SendLine(rig.session, ":syst:stat?");
    for (int lines = 0; lines < 24;) {  // the echo and the page
      std::string line = ReadReply(rig.session).shown();
      ASSERT_NE(line, "Time Out");
      // A time code may follow a bare prompt on its line, as after CONT 1.
      if (IsTimeCode(line) || (line.rfind("scpi > ", 0) == 0 && IsTimeCode(line.substr(7)))) {
        ++codes;
        continue;
      }
      ++lines;
      if (line.find("Receiver Status") != std::string::npos) ++pages;
      for (char c : line)
        ASSERT_GE(static_cast<unsigned char>(c), 32u) << "a time code inside a line";
    }
  }
  EXPECT_EQ(pages, 4);
  EXPECT_GE(codes, 6);
}

}  // namespace
}  // namespace quastro::sim
