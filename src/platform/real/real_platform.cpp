// Placeholder until the terminal and serial realisation lands.
#include "platform/real/real_platform.h"

#include <cstdlib>
#include <ctime>

namespace quastro {

struct RealPlatform::Impl {
  std::vector<std::string> args;
  Screen screen;
};

RealPlatform::RealPlatform(std::vector<std::string> arguments) : impl_(std::make_unique<Impl>()) {
  impl_->args = std::move(arguments);
}
RealPlatform::~RealPlatform() = default;
void RealPlatform::start() {}
void RealPlatform::finish() {}
Screen& RealPlatform::screen() { return impl_->screen; }
void RealPlatform::tone() {}
std::string RealPlatform::pollKey() { return ""; }
bool RealPlatform::keyboardEnded() { return true; }
bool RealPlatform::interactiveOutput() { return false; }
void RealPlatform::waitForActivity(MonoTime, unsigned) {}
int RealPlatform::terminationRequested() { return 0; }
MonoTime RealPlatform::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
TimeSample RealPlatform::sampleClocks() { return {now(), {}}; }
Platform::ArrivalSample RealPlatform::lastSerialArrival() { return {}; }
int RealPlatform::stepSystemClock(std::chrono::nanoseconds) { return 1; }
bool RealPlatform::clockSynchronised() { return false; }
int RealPlatform::setHardwareClock() { return 1; }
SerialOpenResult RealPlatform::serialOpen(int, const LineSettings&) { return {68, OpenFailure::kOther, "", ""}; }
bool RealPlatform::serialIsOpen() { return false; }
int RealPlatform::serialWrite(std::string_view) { return 54; }
std::size_t RealPlatform::serialWaiting() { return 0; }
int RealPlatform::serialRead(std::size_t, std::string&) { return 54; }
void RealPlatform::serialClose() {}
LineSettings RealPlatform::serialSettings() { return {}; }
std::string RealPlatform::programPath() { return "/proc/self/exe"; }
std::vector<std::string> RealPlatform::arguments() { return impl_->args; }
std::string RealPlatform::environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
int RealPlatform::readFirstLine(const std::string&, std::string&) { return 53; }
int RealPlatform::replaceFile(const std::string&, std::string_view) { return 1; }
bool RealPlatform::directoryWritable(const std::string&) { return false; }

}  // namespace quastro
