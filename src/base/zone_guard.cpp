/*
 * Notes the receiver's own zone before zeroing it, and on destruction gives it back only if that
 * is still owed.
 */
#include "base/zone_guard.h"

#include "base/channel.h"

namespace quastro {

ZoneAtZero::ZoneAtZero(Program& program, const std::string& savedZone) : program_(program) {
  program_.zoneToRestore = savedZone;
  SendLine(program_, ":ptim:tzon 0, 0");
}

ZoneAtZero::~ZoneAtZero() {
  if (!program_.zoneToRestore) return;
  GiveZoneBack(program_);
  SendLine(program_, ":ptim:tcod:cont 0");
}

}  // namespace quastro
