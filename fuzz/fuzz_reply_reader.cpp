// An arbitrary byte stream from the receiver, cut into arrivals at arbitrary
// instants: every line returned is free of CR, and the reader always ends.
// (Its memory bound for a line that never ends is measured by the burst
// benchmark.)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/channel.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "support/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  quastro::sim::SimPlatform platform;
  quastro::sim::ScriptedPeer peer;
  platform.attach(1, &peer);
  quastro::Program program{platform};
  quastro::OpenChannel(program, quastro::ReceiverOptionString(1, 9600));

  // Each chunk: one byte of delay (tens of milliseconds), one byte of
  // length, then that many bytes.
  milliseconds at{0};
  std::size_t i = 0;
  while (i + 2 <= size) {
    at += milliseconds(data[i] * 20);
    std::size_t n = std::min<std::size_t>(data[i + 1], size - i - 2);
    peer.deliver(at, std::string(reinterpret_cast<const char*>(data + i + 2), n));
    i += 2 + n;
  }
  for (int call = 0; call < 64; ++call) {
    std::string line = quastro::ReadReply(program);
    if (line.find('\r') != std::string::npos) std::abort();
    if (line == quastro::kTimeOut && peer.waiting(platform.now()) == 0 &&
        peer.nextArrival(platform.now()) == quastro::sim::kNever)
      break;
  }
  return 0;
}
