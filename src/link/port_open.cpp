// SPDX-License-Identifier: BSD-2-Clause
#include "link/port_open.h"

#include "base/text.h"
#include "link/channel.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

std::string ChannelOptionString(std::string_view portText, std::string_view baudText,
                                std::string_view parityLetter, std::string_view dataBitsText,
                                std::string_view stopBitsText) {
  std::string out = "COM";
  for (std::string_view part : {portText, std::string_view(":"), baudText, std::string_view(","),
                                parityLetter, std::string_view(","), dataBitsText,
                                std::string_view(","), stopBitsText})
    out += part;
  return out + ",ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}

std::string ReceiverOptionString(int port, int rate) {
  return ChannelOptionString(std::to_string(port), std::to_string(rate), "N", "8", "1");
}

int OpenReceiverChannel(Session& session, std::int16_t port, std::int16_t rate) {
  return OpenChannel(session, ReceiverOptionString(port, rate));
}

bool PortHeldByAnother(const Session& session, std::int16_t port) {
  for (const PortOpenProblem& p : session.openProblems)
    if (p.port == port) return p.reason == OpenFailure::kBusy || p.reason == OpenFailure::kLocked;
  return false;
}

Outcome OpenReceiverPort(Session& session, std::int16_t port, std::int16_t rate) {
  OpenReceiverChannel(session, port, rate);
  return IdentifyReceiver(session);
}

Outcome IdentifyReceiver(Session& session) {
  StopTimeCode(session);
  SendLine(session, words::kClearStatus);
  SendLine(session, words::kIdentify);
  return ReadUntil(
      session,
      [](const std::string& r) { return ToLower(r).find(words::kMaker) != std::string::npos; },
      [] {});
}

}  // namespace quastro
