// SPDX-License-Identifier: BSD-2-Clause
// The receiver's own text handling: letter case, blanks and signed numbers as
// its command line reads and writes them. The model keeps these to itself
// rather than borrowing the program's helpers, so that it stays an
// independent check of the program: sim/ uses nothing of it above the
// platform layer.
#pragma once

#include <string>
#include <string_view>

namespace quastro::sim {

// ASCII letters in capitals; every other byte as it is.
std::string ToUpper(std::string_view text);

// A blank on the command line: space or tab.
bool IsBlank(char c);

// The text without leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);

// A control character: codes 0 to 31 and 127.
bool IsControl(unsigned char c);

// The value with its sign always written: "+5", "-5", "+0".
std::string Signed(long value);

}  // namespace quastro::sim
