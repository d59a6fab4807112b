// An arbitrary byte stream from the receiver, cut into arrivals at arbitrary
// instants: every line returned is free of CR, what is kept between calls
// stays bounded, and the reader always ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/channel.h"
#include "link/reply_reader.h"
#include "support/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  quastro::sim::SimPlatform platform;
  quastro::sim::ScriptedPeer peer;
  platform.attach(1, &peer);
  quastro::Program program{platform};
  quastro::OpenChannel(program, "COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000");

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
    if (program.pendingInput.size() > size + quastro::kMaxPendingLine) std::abort();
    if (line == quastro::kTimeOut && peer.waiting(platform.now()) == 0 &&
        peer.nextArrival(platform.now()) == quastro::sim::kNever)
      break;
  }
  return 0;
}
