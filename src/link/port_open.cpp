// SPDX-License-Identifier: BSD-2-Clause
#include "link/port_open.h"

#include "base/text.h"
#include "link/channel.h"
#include "link/receiver_words.h"
#include "link/reply_reader.h"

namespace quastro {

// Port "1", "9600", "N", "8" and "1" give "COM1:9600,N,8,1" followed by the fixed options. The
// texts go in as they are, with no check here.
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

// The stop bits are always 1; parity and data bits come from the frame.
std::string ReceiverOptionString(int port, int rate, const Frame& frame) {
  return ChannelOptionString(std::to_string(port), std::to_string(rate),
                             std::string(1, frame.parity), std::to_string(frame.dataBits), "1");
}

// The rate is a signed 16-bit number, at most 32767: 19200 fits, 38400 would not.
PlatformError OpenReceiverChannel(Session& session, std::int16_t port, std::int16_t rate) {
  return OpenChannel(session, ReceiverOptionString(port, rate, session.frame));
}

// The first problem recorded for the port decides, and later entries for it are not looked at. A
// port with no entry counts as not held.
bool PortHeldByAnother(const Session& session, std::int16_t port) {
  for (const PortOpenProblem& p : session.openProblems)
    if (p.port == port)
      return p.reason == OpenFailure::kBusy || p.reason == OpenFailure::kLocked ||
             p.reason == OpenFailure::kExclusiveLeft;
  return false;
}

Outcome OpenReceiverPort(Session& session, std::int16_t port, std::int16_t rate) {
  OpenReceiverChannel(session, port, rate);
  return IdentifyReceiver(session);
}

Outcome IdentifyReceiver(Session& session) {
  // Until the receiver says what it is, it is spoken to as the Z3816A is.
  session.dialect = Dialect{};
  StopTimeCode(session);
  SendLine(session, words::kClearStatus);
  SendLine(session, words::kIdentify);
  const std::string echo = words::EchoOf(words::kIdentify);
  bool echoSeen = false;
  return ReadUntil(
      session,
      [&](const std::string& r) {
        // The echo of the query comes ahead of its reply, so the flag is settled by the time the
        // maker's line ends the reading.
        if (Trim(r) == echo) echoSeen = true;
        // The reply is lowered before the search, so kMaker has to be in lower case to be found.
        // Lines without it are passed over and reading goes on.
        if (ToLower(r).find(words::kMaker) == std::string::npos) return false;
        LearnReceiver(session, r, echoSeen);
        return true;
      },
      [] {});
}

}  // namespace quastro
