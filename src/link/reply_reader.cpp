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

std::chrono::nanoseconds CharacterTime(Program& program) {
  return std::chrono::nanoseconds(program.platform.serialSettings().characterNanos());
}

Reply ReadReply(Program& program) {
  std::string receiveBuffer = program.pendingInput;
  ArrivalRuns arrivals = program.pendingArrivals;
  std::optional<SerialArrival> seen;  // what the last wait saw arrive
  const double start = RoundHalfEven(Timer(program));
  const MonoTime deadline = SecondsToMono(start + kReplyTimeLimitSeconds);
  int passCounter = 0;
  for (;;) {
    if (++passCounter >= kKeyboardPassInterval) {
      passCounter = 0;
      std::string key = InKey(program);
      if (!key.empty() && key[0] == kEsc) return {Outcome::kEscPressed, {}, std::nullopt};
      if (IsFunctionKey(key, kKeyF1)) ShowUsageOverScreen(program);
    }

    if (BytesWaiting(program) > 0) {
      const std::string bytes = ReadWaiting(program);
      const std::size_t before = receiveBuffer.size();
      AppendBounded(receiveBuffer, bytes);
      arrivals.add(bytes.size(), seen.value_or(SerialArrival{{}, true}));
      arrivals.dropFront(before + bytes.size() - receiveBuffer.size());
      seen.reset();
    }

    if (std::optional<FramedLine> framed = TakeLine(receiveBuffer)) {
      Reply reply{Outcome::kDone, std::move(framed->line), std::nullopt};
      if (!reply.line.empty())
        reply.started = arrivals.startOf(receiveBuffer[0] == '\n' ? 1 : 0, CharacterTime(program));
      arrivals.dropFront(receiveBuffer.size() - framed->rest.size());
      program.pendingInput = std::move(framed->rest);
      program.pendingArrivals = std::move(arrivals);
      return reply;
    }

    if (Timer(program) - start >= kReplyTimeLimitSeconds) return {Outcome::kTimedOut, {}, std::nullopt};

    // Block until a byte or a key is waiting, or the limit. While passes are
    // due to look at the keyboard again, a waiting key keeps them coming.
    seen = WaitUntil(program, deadline, kWakeOnBoth);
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
