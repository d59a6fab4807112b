// SPDX-License-Identifier: BSD-2-Clause
// The receiver's reading of one command line: header, query mark and
// parameters, and the matching of SCPI mnemonics in their short and long forms
// (":PTIMe:TZONe?" is ":ptim:tzon?" and ":ptime:tzone?").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quastro::sim {

struct ScpiLine {
  std::string header;  // as written, without a leading colon and the query mark
  bool query = false;
  std::vector<std::string> parameters;  // blanks around each removed
};

// Splits a command line: the header runs to the first blank, the parameters
// after it are separated by commas. False when the line holds no header.
bool ParseScpiLine(std::string_view text, ScpiLine& out);

// True when `token` is the short form (the capitals, "PTIM") or the long form
// ("PTIME") of `mnemonic` ("PTIMe"), in any letter case.
bool MnemonicMatches(std::string_view token, std::string_view mnemonic);

// True when the nodes of `header` (separated by colons) match those of
// `pattern` (":PTIMe:TZONe", "*IDN"; its leading colon is optional) node by
// node.
bool HeaderMatches(std::string_view header, std::string_view pattern);

// A whole number with an optional sign ("+5", "-5", "9600"). False for
// anything else.
bool ParseInteger(std::string_view text, long& value);

// 0, 1, ON or OFF in any letter case.
bool ParseBoolean(std::string_view text, bool& value);

}  // namespace quastro::sim
