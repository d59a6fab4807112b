// SPDX-License-Identifier: BSD-2-Clause
// The serial line's contract (tests/platform/) on Linux: the far end is a
// pseudo-terminal that the test holds and serves on a thread of its own,
// reached through a link in a folder of the test's own, which a pulled and
// plugged adapter points at a new terminal.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/real/serial_posix.h"
#include "platform/serial_contract.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;

class PtyRig final : public SerialRig {
 public:
  PtyRig() {
    char name[] = "/tmp/quastro-contract-XXXXXX";
    if (mkdtemp(name)) dir_ = name;
    link_ = dir_ + "/gps";
    plug();
  }
  ~PtyRig() override {
    stop();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<SerialPort> makePort() override { return std::make_unique<PosixSerialPort>(); }
  std::string device() override { return link_; }
  std::vector<std::string> otherNames() override { return {slave_}; }
  std::vector<std::string> missingDevices() override {
    return {"/nonexistent/ttyUSB9", dir_ + "/ttyUSB0"};
  }
  // A pseudo-terminal keeps no speed of its own that the far end sees.
  void peerAt(long, const std::string&, bool flooding) override { flooding_ = flooding; }
  void pull() override { stop(); }
  void plug() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // Never blocked: the server looks at the terminal again and again.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = ptsname(master_);
    unlink(link_.c_str());
    ASSERT_EQ(symlink(slave_.c_str(), link_.c_str()), 0);
    serving_ = true;
    server_ = std::thread([this] { serve(); });
  }
  // An adapter plugged in again gets its old name (/dev/ttyUSB0) only when
  // nothing holds the old device any more.
  void checkLost(SerialPort& port) override {
    EXPECT_EQ(static_cast<PosixSerialPort&>(port).pollFd(), -1);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // (shown as "/dev/pts/N (deleted)" once the terminal is gone)
      EXPECT_FALSE(fs::read_symlink(entry.path(), error).string().starts_with(pulled_))
          << "the dead device is still open";
    }
  }

 private:
  // Answers each request that comes in; floods while asked to.
  void serve() {
    std::string heard;
    const std::string garbage(512, 'z');
    while (serving_) {
      pollfd p{master_, static_cast<short>(POLLIN | (flooding_ ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (flooding_ && (p.revents & POLLOUT)) {
        // What a full terminal does not take is simply not sent.
        [[maybe_unused]] const ssize_t sent = write(master_, garbage.data(), garbage.size());
      }
      if (!(p.revents & POLLIN)) {
        if (flooding_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      heard.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t at; (at = heard.find(kContractRequest)) != std::string::npos;) {
        heard.erase(0, at + std::string(kContractRequest).size());
        const std::string answer = std::string(kContractRequest) + kContractAnswer + "\r\nscpi > ";
        if (write(master_, answer.data(), answer.size()) < 0) break;
      }
      if (heard.size() > 64) heard.erase(0, heard.size() - 64);
    }
  }
  void stop() {
    serving_ = false;
    if (server_.joinable()) server_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
    pulled_ = slave_;
  }

  std::string dir_, link_, slave_, pulled_;
  int master_ = -1;
  std::atomic<bool> serving_{false};
  std::atomic<bool> flooding_{false};
  std::thread server_;
};

}  // namespace

std::unique_ptr<SerialRig> MakeSerialRig() { return std::make_unique<PtyRig>(); }

}  // namespace quastro
