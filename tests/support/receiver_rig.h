// SPDX-License-Identifier: BSD-2-Clause
// The tests' receiver rig: quastro on the simulated platform with the
// receiver model on COM1, and a reading of time codes that does not use the
// model's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/channel.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"
#include "time/time_code.h"

namespace quastro::sim {

inline const std::string kOptions9600 = ReceiverOptionString(1, 9600);
inline constexpr const char* kIdent = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";

inline std::string Options(long baud, char parity, int dataBits, int stopBits) {
  return "COM1:" + std::to_string(baud) + "," + parity + "," + std::to_string(dataBits) + "," +
         std::to_string(stopBits) + ",ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}

// quastro on the simulated platform with the model on COM1.
struct Rig {
  SimPlatform platform;
  ReceiverModel model;
  Session session{platform};

  explicit Rig(ReceiverConfig config = {}, RealTime startUtc = std::chrono::seconds(1798718400))
      : model(std::move(config), [this](MonoTime t) { return platform.trueUtc(t); }) {
    platform.setTrueUtcAtStart(startUtc);
    platform.attach(1, &model);
    open(kOptions9600);
  }
  void open(const std::string& options) {
    EXPECT_FALSE(OpenChannel(session, options).failed()) << options;
  }
  std::vector<std::string> send(std::initializer_list<std::string_view> lines, int replies) {
    for (std::string_view l : lines) SendLine(session, l);
    std::vector<std::string> got;
    for (int i = 0; i < replies; ++i) got.push_back(ReadReply(session).shown());
    return got;
  }
  void waitFor(MonoTime length) { WaitUntil(platform, platform.now() + length, 0); }
  // What came and was not given as a line: what the reply reader took
  // behind its last line (it may read on past a line end while it waits for
  // a line whole), then what waits on the line.
  std::string unread() {
    std::string bytes = std::exchange(session.pendingInput, std::string());
    session.pendingArrivals = {};
    return bytes + ReadWaiting(session);
  }
  // The model as of the platform's now.
  ReceiverModel& current() {
    model.update(platform.now());
    return model;
  }
};

using Lines = std::vector<std::string>;

// ---- decoding a time code independently of the model -------------------------

inline bool IsTimeCode(const std::string& line) {
  return line.size() == 17 && std::all_of(line.begin(), line.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 9;
         });
}

// Seconds since 1970 that the time code names, and its leap-second field.
inline long long TimeCodeSeconds(const std::string& code, int* leap = nullptr) {
  auto d = [&](int position) {
    return static_cast<int>(static_cast<unsigned char>(code[position - 1]));
  };
  const int year = 2000 + 10 * d(1) + d(2);
  const int dayOfYear = 100 * d(3) + 10 * d(4) + d(5);
  long long days = dayOfYear - 1;
  for (int y = 1970; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  if (leap) *leap = 10 * d(12) + d(13);
  return days * 86400 + (10 * d(6) + d(7)) * 3600 + (10 * d(8) + d(9)) * 60 + 10 * d(10) + d(11);
}

inline long long UtcSecondsNow(SimPlatform& p) {
  return std::chrono::duration_cast<std::chrono::seconds>(p.trueUtcNow()).count();
}

}  // namespace quastro::sim
