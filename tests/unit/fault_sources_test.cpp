// SPDX-License-Identifier: BSD-2-Clause
// The faults that send in the receiver's place (or keep it from sending):
// silence, garbage, NMEA sentences and the short-line flood, through the
// receiver model on the simulated platform (virtual time).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sim/receiver_model.h"
#include "support/receiver_rig.h"
#include "support/sim_platform.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

// ---- faults ----------------------------------------------------------------------

TEST(FaultSources, SilentReceiverTakesCommandsAndSendsNothing) {
  ReceiverConfig config;
  config.fault = Fault::kSilent;
  Rig rig(config);
  EXPECT_EQ(rig.send({"*idn?"}, 1), (Lines{"Time Out"}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
  rig.model.setFault(Fault::kNone, rig.platform.now());
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent})) << "its prompt was lost too";
}

TEST(FaultSources, GarbageSpewNeverEndsALine) {
  ReceiverConfig config;
  config.fault = Fault::kGarbageSpew;
  Rig rig(config);
  SendLine(rig.session, "*idn?");
  rig.waitFor(1s);
  std::string seen = ReadWaiting(rig.session);
  EXPECT_NEAR(static_cast<double>(seen.size()), 960.0, 2.0);
  EXPECT_EQ(seen.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(rig.send({}, 1), (Lines{"Time Out"}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
}

TEST(FaultSources, NmeaSpewSendsCompleteLinesAtAnyRate) {
  for (const std::string& options : {kOptions9600, ReceiverOptionString(1, 4800)}) {
    ReceiverConfig config;
    config.fault = Fault::kNmeaSpew;
    Rig rig(config);
    rig.open(options);
    Lines got = rig.send({":ptim:tcod:cont 0", "*cls", "*idn?"}, 20);
    EXPECT_GT(rig.platform.now(), 2s) << "paced as at 4800 baud";
    for (std::size_t i = 1; i < got.size(); ++i) {  // the first may start mid-sentence
      const std::string& l = got[i];
      ASSERT_TRUE(l.rfind("$GPGGA,", 0) == 0 || l.rfind("$GPRMC,", 0) == 0) << l;
      unsigned sum = 0;
      for (std::size_t k = 1; k < l.size() - 3; ++k) sum ^= static_cast<unsigned char>(l[k]);
      char tail[4];
      std::snprintf(tail, sizeof tail, "*%02X", sum);
      EXPECT_EQ(l.substr(l.size() - 3), tail) << l;
    }
    EXPECT_EQ(rig.current().received().size(), 3u);
  }
}

TEST(FaultSources, ShortLinesAnswerTheStatusQueryUntilThePortCloses) {
  ReceiverConfig config;
  config.fault = Fault::kShortLines;
  Rig rig(config);
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent})) << "a plain receiver until asked";
  EXPECT_FALSE(rig.current().flooding());
  // What the reader took already, behind the identification, came before
  // the query.
  const std::size_t early = rig.session.pendingInput.size();
  SendLine(rig.session, ":syst:stat?\r");
  rig.waitFor(1s);
  const std::string seen = rig.unread();
  const std::string echo = "\nscpi > :syst:stat?\r\n";
  ASSERT_EQ(seen.substr(0, echo.size()), echo) << "the query's echo goes out first, whole";
  const std::string flood = seen.substr(echo.size());
  for (std::size_t i = 0; i < flood.size(); ++i)
    ASSERT_EQ(flood[i], i % 2 == 0 ? 'a' : '\r') << "at byte " << i << " of the flood";
  // Paced at 9600 baud: a second holds about 960 bytes.
  EXPECT_NEAR(static_cast<double>(seen.size() - early), 960.0, 4.0);
  EXPECT_TRUE(rig.current().flooding());
  // It takes commands in and answers none: no echo, no prompt, no page.
  SendLine(rig.session, "*idn?");
  rig.waitFor(500ms);
  const std::string later = ReadWaiting(rig.session);
  EXPECT_EQ(later.find_first_not_of("a\r"), std::string::npos) << later;
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?", ":syst:stat?", "", "*idn?"}));
  // A new opening finds it at its prompt again.
  rig.open(kOptions9600);
  EXPECT_FALSE(rig.current().flooding());
  rig.waitFor(100ms);
  EXPECT_EQ(ReadWaiting(rig.session), "\x1a") << "the echo of the byte 26 that closed the port";
  rig.session.pendingInput.clear();
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent}));
}

}  // namespace
}  // namespace quastro::sim
