// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_control.h"

#include "sim/scpi_parser.h"
#include "sim/text.h"

namespace quastro::sim {

// Turns control text into calls on the model and gathers the answers. ApplyControlText cuts the
// text at line ends and hands each line that isn't blank to ApplyControlLine, which splits it into
// a word and a value. The model is updated to `now` before the word is looked at, so queries and
// changes both follow that update. Bad input comes back as an "error: " answer, and the lines
// after it are still carried out.
std::string ApplyControlLine(std::string_view line, ReceiverModel& model, MonoTime now) {
  line = TrimBlanks(line);
  const std::size_t blank = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, blank);
  const std::string_view value =
      blank == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(blank));
  model.update(now);
  if (word == "state?" && value.empty()) return SyncStateName(model.state());
  if (word == "rollover?" && value.empty()) return std::to_string(model.rollover());
  if (word == "step" && value.empty()) {
    model.setState(NextSyncState(model.state()), now);
    return SyncStateName(model.state());
  }
  if (word == "state") {
    const std::optional<SyncState> state = ParseSyncState(value);
    if (!state) return "error: unknown state " + std::string(value);
    model.setState(*state, now);
    return "ok";
  }
  if (word == "rollover") {
    long periods = 0;
    // The range is checked before the cast to int, so the cast can't change the value; "rollover
    // 10" leaves the rollover as it was.
    if (!ParseInteger(value, periods) || periods < 0 || periods > kMostRolloverPeriods)
      return "error: bad rollover " + std::string(value);
    model.setRollover(static_cast<int>(periods));
    return "ok";
  }
  // Also reached by "step 2", as step and the queries take no value.
  return "error: unknown command " + std::string(line);
}

std::string ApplyControlText(std::string_view text, ReceiverModel& model, MonoTime now) {
  std::string answers;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    // A CR LF pair leaves an empty line between its two characters, which is skipped and gets no
    // answer.
    if (!TrimBlanks(line).empty()) answers += ApplyControlLine(line, model, now) + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return answers;
}

}  // namespace quastro::sim
