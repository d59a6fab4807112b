// SPDX-License-Identifier: BSD-2-Clause
// Cutting the receiver's byte stream into reply lines. Pure: bytes in, whole
// lines out.
//
// The receiver ends its lines with CR (as a rule CR LF) and prints its prompt
// without a line end. A line is the text before the first CR, less one LF at
// its start (the LF of the line end before it). Runs of CR directly after a
// line end are skipped; an empty line ended by CR LF is an empty line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quastro {

struct FramedLine {
  std::string line;  // the text before the first CR, one leading LF removed
  std::string rest;  // what follows the line end, the CRs right after it skipped
};

// The first whole line of `buffer`; none while it holds no CR.
std::optional<FramedLine> TakeLine(std::string_view buffer);

// Appends received bytes to `buffer`. A buffer that holds no line end keeps
// only its newest kReceiveBufferBytes characters, so a device that never
// ends a line cannot make it grow without bound.
void AppendBounded(std::string& buffer, std::string_view bytes);

}  // namespace quastro
