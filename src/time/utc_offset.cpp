#include "time/utc_offset.h"
namespace quastro {
void DeriveSettingsFileName(Program&) {}
std::int16_t ReadStoredOffset(Program&) { return 0; }
void StoreOffset(Program&, std::int16_t) {}
void ShowZoneHelp(Program&) {}
OffsetAnswer AskUtcOffset(Program&, bool) { return {}; }
}  // namespace quastro
