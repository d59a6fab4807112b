// SPDX-License-Identifier: BSD-2-Clause
#include "link/line_framer.h"

#include "platform/serial_options.h"

namespace quastro {

std::optional<FramedLine> TakeLine(std::string_view buffer) {
  const std::size_t cr = buffer.find('\r');
  if (cr == std::string_view::npos) return std::nullopt;
  std::string_view line = buffer.substr(0, cr);
  // The LF of a CR LF may arrive in a later read than its CR, so it is dropped from the front of
  // the next line.
  if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
  std::size_t next = cr + 1;
  while (next < buffer.size() && buffer[next] == '\r') ++next;
  return FramedLine{std::string(line), std::string(buffer.substr(next))};
}

void AppendBounded(std::string& buffer, std::string_view bytes) {
  buffer += bytes;
  // While a CR is present nothing is cut, so whole lines not yet taken survive even past the
  // bound.
  if (buffer.size() > kReceiveBufferBytes && buffer.find('\r') == std::string::npos)
    buffer.erase(0, buffer.size() - kReceiveBufferBytes);
}

}  // namespace quastro
