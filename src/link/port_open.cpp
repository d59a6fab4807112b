#include "link/port_open.h"
namespace quastro {
std::string ReceiverOptionString(int port, int rate) {
  return "COM" + std::to_string(port) + ":" + std::to_string(rate) +
         ",N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}
void OpenReceiverPort(Program&, std::int16_t, std::int16_t) {}
}  // namespace quastro
