#include "link/reply_reader.h"

#include "app/text.h"
#include "help/usage.h"
#include "link/channel.h"

namespace quastro {

namespace {

// The usage pages over the screen, on display page 1; page 0 comes back as it
// was, with the cursor where it stood and colours 7 on 1.
void ShowUsageOverScreen(Program& program) {
  Screen& s = program.screen();
  int col = s.column();
  int row = s.row();
  s.setPage(1);
  s.setColor(7, 0);
  s.clear();
  ShowUsage(program);
  s.setPage(0);
  s.setColor(7, 1);
  s.locate(row, col);
}

}  // namespace

std::string ReadReply(Program& program) {
  std::string receiveBuffer = program.pendingInput;
  const double start = RoundHalfEven(Timer(program));
  const MonoTime deadline = SecondsToMono(start + kReplyTimeLimitSeconds);
  int passCounter = 0;
  for (;;) {
    if (++passCounter >= kKeyboardPassInterval) {
      passCounter = 0;
      std::string key = InKey(program);
      if (!key.empty()) {
        if (key[0] == kEsc) return kEscPressed;
        if (key.size() == 2 && key[0] == '\0' && static_cast<unsigned char>(key[1]) == kKeyF1)
          ShowUsageOverScreen(program);
      }
    }

    if (BytesWaiting(program) > 0) {
      receiveBuffer += ReadWaiting(program);
      if (receiveBuffer.size() > kMaxPendingLine && receiveBuffer.find('\r') == std::string::npos)
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxPendingLine);
    }

    auto cr = receiveBuffer.find('\r');
    if (cr != std::string::npos) {
      std::string line = receiveBuffer.substr(0, cr);
      if (receiveBuffer.size() > cr + 1) {
        std::string rest = receiveBuffer.substr(cr + 1);
        std::size_t skip = 0;
        while (skip < rest.size() && rest[skip] == '\r') ++skip;
        program.pendingInput = rest.substr(skip);
      } else {
        program.pendingInput.clear();
      }
      if (!line.empty() && line[0] == '\n') line.erase(0, 1);
      return line;
    }

    if (Timer(program) - start >= kReplyTimeLimitSeconds) {
      program.errorCode = kErrorTimeOut;
      return kTimeOut;
    }

    // Block until a byte or a key is waiting, or the limit. While passes are
    // due to look at the keyboard again, a waiting key keeps them coming.
    WaitUntil(program, deadline, kWakeOnBoth);
  }
}

}  // namespace quastro
