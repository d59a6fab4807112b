// SPDX-License-Identifier: BSD-2-Clause
// The receiver's health for Prometheus' node exporter, whose textfile
// collector reads every *.prom file of a directory it is given: one gauge a
// field, the device as a label, with # HELP and # TYPE lines. The file is
// written beside itself and renamed, so a scrape never sees half of it.
#pragma once

#include <string>

#include "platform/platform.h"
#include "serve/watch_objects.h"

namespace quastro {

// The file's name in the collector's directory.
inline constexpr const char* kMetricsFileName = "quastro.prom";

// The health record's view for the metrics: a series for each member it has
// (those it lacks are left out; a time not known, a state "", chrony's
// offset, the operation status and GPS-UTC neither), in the exposition
// format's text form, the holdover in whole seconds.
std::string MetricsText(const std::string& device, const ReceiverHealth& health);
// Replaces DIR/quastro.prom with MetricsText(), by the rule of every file
// the program writes (FileSystem::writeWholeFile). A missing DIR is made,
// 0755: the exporter runs as a user of its own, who must read it.
PlatformError WriteMetrics(FileSystem& files, const std::string& dir, const std::string& device,
                           const ReceiverHealth& health);

}  // namespace quastro
