// SPDX-License-Identifier: BSD-2-Clause
// Failure numbers that platform operations store in errorCode. The program
// only tells zero from non-zero, apart from its own 1000 (time-out).
#pragma once

namespace quastro::failure {

constexpr int kIllegalFunctionCall = 5;  // a value out of range, a refused date or time
constexpr int kFileNotFound = 53;
constexpr int kDeviceIoError = 57;       // framing or overrun on a received byte, a lost device
constexpr int kInputPastEnd = 62;        // reading past the end of a file
constexpr int kBadFileName = 64;         // a speed or frame the port refuses
constexpr int kDeviceUnavailable = 68;   // port not present or cannot be opened
constexpr int kBadFileMode = 54;         // an operation on a channel that is not open
constexpr int kPathAccessError = 75;     // a file that could not be written

}  // namespace quastro::failure
