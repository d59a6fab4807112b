// SPDX-License-Identifier: BSD-2-Clause
// The serial devices of the machine, for the list the user picks a port from.
// Found from names in the file system alone: no device is opened.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quastro {

// Where the devices are looked for: the machine's own folders, or a tree in
// a temporary folder that a test makes.
struct SerialListRoots {
  std::string byId = "/dev/serial/by-id";  // the links named after each adapter
  std::string devices = "/dev";            // ttyS*, ttyUSB*, ttyACM*
};

// The links in `roots.byId`, each with the device it leads to, then the
// devices ttyS<N>, ttyUSB<N> and ttyACM<N> in `roots.devices`, each group in
// natural order (ttyS2 before ttyS10). `usable` tells whether the user may
// open the device for reading and writing.
std::vector<SerialDeviceEntry> ListSerialDevices(const SerialListRoots& roots = {});

// Natural order of names: runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace quastro
