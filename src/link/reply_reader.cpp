#include "link/reply_reader.h"

#include "base/channel.h"
#include "base/text.h"
#include "link/line_framer.h"

namespace quastro {

namespace {

// The usage pages over the screen, on display page 1; page 0 comes back as it
// was, with the cursor where it stood and colours 7 on 1.
void ShowUsageOverScreen(Program& program) {
  if (!program.showUsage) return;
  Screen& s = program.screen();
  int col = s.column();
  int row = s.row();
  s.setPage(1);
  s.setColor(kGrey, kBlack);
  s.clear();
  program.showUsage(program);
  s.setPage(0);
  s.setColor(kGrey, kBlue);
  s.locate(row, col);
}

}  // namespace

Reply ReadReply(Program& program) {
  std::string receiveBuffer = program.pendingInput;
  const double start = RoundHalfEven(Timer(program));
  const MonoTime deadline = SecondsToMono(start + kReplyTimeLimitSeconds);
  int passCounter = 0;
  for (;;) {
    if (++passCounter >= kKeyboardPassInterval) {
      passCounter = 0;
      std::string key = InKey(program);
      if (!key.empty() && key[0] == kEsc) return {Outcome::kEscPressed, {}};
      if (IsFunctionKey(key, kKeyF1)) ShowUsageOverScreen(program);
    }

    if (BytesWaiting(program) > 0) AppendBounded(receiveBuffer, ReadWaiting(program));

    if (std::optional<FramedLine> framed = TakeLine(receiveBuffer)) {
      program.pendingInput = std::move(framed->rest);
      return {Outcome::kDone, std::move(framed->line)};
    }

    if (Timer(program) - start >= kReplyTimeLimitSeconds) return {Outcome::kTimedOut, {}};

    // Block until a byte or a key is waiting, or the limit. While passes are
    // due to look at the keyboard again, a waiting key keeps them coming.
    WaitUntil(program, deadline, kWakeOnBoth);
  }
}

PacedResend::PacedResend(Program& program, std::string text)
    : program_(&program), text_(std::move(text)), lastSent_(program.platform.now()) {}

void PacedResend::operator()() {
  const MonoTime due = lastSent_ + kResendInterval;
  if (program_->platform.now() < due) WaitUntil(*program_, due, 0);
  SendLine(*program_, text_);
  lastSent_ = program_->platform.now();
}

}  // namespace quastro
