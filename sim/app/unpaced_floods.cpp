// SPDX-License-Identifier: BSD-2-Clause
#include "sim/app/unpaced_floods.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/app/pty_device.h"
#include "sim/fault_sources.h"

namespace quastro::sim::app {

// ---- the burst -------------------------------------------------------------

void Burst::start() {
  // A length of zero or less never becomes active, so writeTo() sends nothing and stop() prints no
  // report.
  if (started_ || left_ <= 0) return;
  started_ = active_ = true;
  // Kept for the report, since left_ counts down and stop() clears it.
  length_ = left_;
}

void Burst::writeTo(int fd, const Written& written) {
  char chunk[kChunk];
  while (active_) {
    // While active_ is set, left_ is above zero, so n is at least 1 and a write of nothing can't
    // be mistaken for a failure.
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(left_, sizeof chunk));
    // What a short write leaves over is not kept: the next pass draws fresh bytes, and left_ falls
    // only by what went out.
    for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(random_.garbageByte());
    const ssize_t out = write(fd, chunk, n);
    if (out <= 0) {
      if (out < 0 && errno == EINTR) continue;
      if (out < 0 && errno == EAGAIN) return;  // full: POLLOUT says when to go on
      // Any other failure ends the burst for good, because started_ stays set.
      stop();
      return;
    }
    written(std::string_view(chunk, static_cast<std::size_t>(out)));
    left_ -= out;
    sent_ += out;
    if (left_ <= 0) stop();
  }
}

void Burst::stop() {
  if (!active_) return;
  active_ = false;
  left_ = 0;
  std::fprintf(stderr, "quastro-sim: burst: %lld of %lld bytes sent\n", sent_, length_);
}

// ---- the short-line flood --------------------------------------------------

void ShortLineFlood::start(char last) {
  active_ = true;
  offset_ = last == kFloodLine[0] ? 1 : 0;
  sent_ = 0;
}

void ShortLineFlood::stop() {
  if (!active_) return;
  active_ = false;
  std::fprintf(stderr, "quastro-sim: short lines: %lld bytes sent\n", sent_);
}

void ShortLineFlood::writeTo(int fd, const Written& written) {
  static const std::string kPattern = [] {
    // Holds whole lines only, so a position in it modulo the line length is also the position
    // within a line.
    std::string p;
    while (p.size() + kFloodLine.size() <= kChunk) p += kFloodLine;
    return p;
  }();
  // The flood has no length of its own: the loop leaves only when the device is full or a write
  // fails.
  while (active_) {
    const std::string_view piece = std::string_view(kPattern).substr(offset_);
    const ssize_t out = write(fd, piece.data(), piece.size());
    if (out <= 0) {
      if (out < 0 && errno == EINTR) continue;
      if (out < 0 && errno == EAGAIN) return;  // full: POLLOUT says when to go on
      stop();
      return;
    }
    written(piece.substr(0, static_cast<std::size_t>(out)));
    // From offset 1, 4 bytes out give 5 % 2 = 1, so the next write again begins with the CR.
    offset_ = (offset_ + static_cast<std::size_t>(out)) % kFloodLine.size();
    sent_ += out;
  }
}

}  // namespace quastro::sim::app
