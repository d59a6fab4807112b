// SPDX-License-Identifier: BSD-2-Clause
// An arbitrary byte stream from the receiver, cut into arbitrary pieces, fed
// to the line framer: every line is free of CR, and what is kept without a
// line end stays within the receive buffer's bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_framer.h"
#include "platform/serial_options.h"

namespace {

// Feeds `pieces` one by one, taking every whole line as it is complete.
void Frame(const std::vector<std::string_view>& pieces, std::string& rest) {
  for (std::string_view piece : pieces) {
    quastro::AppendBounded(rest, piece);
    if (rest.find('\r') == std::string::npos && rest.size() > quastro::kReceiveBufferBytes)
      std::abort();
    while (auto framed = quastro::TakeLine(rest)) {
      if (framed->line.find('\r') != std::string::npos) std::abort();
      rest = std::move(framed->rest);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each piece: one byte of length, then that many bytes.
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
    pieces.emplace_back(reinterpret_cast<const char*>(data + i + 1), n);
    i += 1 + n;
  }
  std::string rest;
  Frame(pieces, rest);
  return 0;
}
