// SPDX-License-Identifier: BSD-2-Clause
// Opening the receiver's port and identifying the receiver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "link/session.h"

namespace quastro {

// The option string of a channel to the receiver: "COM<port>:<baud>,<parity>,
// <data bits>,<stop bits>" and the option words, as in
// "COM1:19200,N,7,2,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000".
std::string ChannelOptionString(std::string_view portText, std::string_view baudText,
                                std::string_view parityLetter, std::string_view dataBitsText,
                                std::string_view stopBitsText);
// The receiver's channel at `port`, `rate` and `frame` (8N1 unless told):
// "COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000".
std::string ReceiverOptionString(int port, int rate, const Frame& frame = kFrame8N1);

// Opens channel 1 at `port`, `rate` and the session's frame. Returns 0, or the failure
// number with the problem kept in openProblems.
PlatformError OpenReceiverChannel(Session& session, std::int16_t port, std::int16_t rate);

// True when the newest problem of opening `port` is that another program
// holds it (its exclusive use, or a live lock file): waiting for a reply
// on it would tell nothing more.
bool PortHeldByAnother(const Session& session, std::int16_t port);

// On channel 1 as OpenReceiverChannel left it: the rest of OpenReceiverPort.
Outcome IdentifyReceiver(Session& session);

// Opens channel 1 at `port`, `rate` and the session's frame, stops the time
// code, clears the receiver's status and asks for its identification, then
// reads replies until one holds "hewlett-packard" (any case), a time-out, or
// Esc. Channel 1 stays open, and the receiver's dialect is learnt from the
// reply. kLimitPassed when the device kept sending lines without the
// identification for kReplySearchLimit (a GPS talking NMEA, a modem): no
// receiver talks like that. A silent port gives kTimedOut, which callers
// treat as they treat kDone: they learn of the silence from their own reads.
Outcome OpenReceiverPort(Session& session, std::int16_t port, std::int16_t rate);

}  // namespace quastro
