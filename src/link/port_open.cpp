#include "link/port_open.h"

#include "app/text.h"
#include "link/channel.h"
#include "link/reply_reader.h"

namespace quastro {

std::string ReceiverOptionString(int port, int rate) {
  return "COM" + std::to_string(port) + ":" + std::to_string(rate) +
         ",N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}

void OpenReceiverPort(Program& program, std::int16_t port, std::int16_t rate) {
  CloseAllChannels(program);
  OpenChannel(program, ReceiverOptionString(port, rate));
  SendLine(program, ":ptim:tcod:cont 0");
  SendLine(program, "*cls");
  SendLine(program, "*idn?");

  const double start = Timer(program);
  std::string reply;
  for (;;) {
    reply = ReadReply(program);
    if (reply == kEscPressed || reply == kTimeOut) break;
    if (ToLower(reply).find("hewlett-packard") != std::string::npos) break;
    // A device that keeps sending lines that never hold the identification
    // (a GPS talking NMEA, a modem) fails the opening as a silent one does.
    if (Timer(program) - start > kIdentificationLimitSeconds) break;
  }
  program.errorCode = reply == kEscPressed ? kErrorEscIdent : 0;
}

}  // namespace quastro
