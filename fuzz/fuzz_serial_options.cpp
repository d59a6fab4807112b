// SPDX-License-Identifier: BSD-2-Clause
// Any option string: parsed or refused, and a parsed one is a line the
// platform can set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/serial_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quastro::SerialOptions options;
  if (!quastro::ParseSerialOptions(text, options).failed()) {
    const auto& l = options.line;
    bool named = false;  // a speed an option string may name
    for (const quastro::StandardSpeed& s : quastro::kStandardSpeeds)
      named = named || (s.baud == l.baud && s.inOptionString);
    if ((options.port != 1 && options.port != 2) || !named ||
        (l.dataBits != 7 && l.dataBits != 8) || (l.stopBits != 1 && l.stopBits != 2) ||
        (l.dataBits == 8 && l.parity != 'N'))
      std::abort();
  }
  return 0;
}
