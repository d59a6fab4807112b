// The offset between UTC and local time, its prompt and its settings file.
#pragma once

#include <cstdint>
#include <string>

#include "app/program.h"

namespace quastro {

void DeriveSettingsFileName(Program& program);
std::int16_t ReadStoredOffset(Program& program);
void StoreOffset(Program& program, std::int16_t offset);
void ShowZoneHelp(Program& program);

struct OffsetAnswer {
  std::int16_t offset = 0;
  bool leave = false;  // "?" typed in the clock-setting variant
};
OffsetAnswer AskUtcOffset(Program& program, bool clockSettingVariant);

}  // namespace quastro
