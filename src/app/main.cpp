// quastro: a console utility for a GPS timing receiver on a serial port.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/program.h"
#include "app/startup.h"
#include "platform/real/real_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& a : arguments) {
    if (a == "--version") {
      std::printf("%s\n", quastro::kVersionText);
      return 0;
    }
  }
  quastro::RealPlatform platform(arguments);
  int status = 0;
  try {
    platform.start();
    quastro::Program program(platform);
    quastro::TakeCommandLine(program, arguments);
    if (platform.environment("QUASTRO_DRY_RUN") == "1") program.dryRun = true;
    status = quastro::RunProgram(program);
  } catch (const std::exception& e) {
    platform.finish();
    std::fprintf(stderr, "quastro: %s\n", e.what());
    return 70;
  }
  platform.finish();
  // Output that never arrived whole: an input/output error (EX_IOERR).
  if (platform.outputFailed()) return 74;
  return status;
}
