// SPDX-License-Identifier: BSD-2-Clause
// The little JSON the watchers' stream needs, written and read by hand: one
// object a line, flat (members whose values are texts, numbers, true,
// false, null, or a list of texts).
//
// What is written is always ASCII: the receiver's lines may carry any byte,
// so every byte outside printable ASCII is written as \u00XX (a byte of 0x80
// or more reads back as the character of that number), and quotes and
// backslashes are escaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quastro {

// `bytes` as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);
// A number in the fewest digits that read back as the same double
// (ShortestNumber); null for infinities and NaN.
std::string JsonNumber(double value);
// An instant as "2026-12-31T16:35:44Z", quotes included.
std::string JsonTime(std::chrono::sys_seconds instant);

// The members of an object as they are written, in order: each value is
// already JSON (JsonString, JsonNumber, "null" ...).
using JsonMembers = std::vector<std::pair<std::string_view, std::string>>;
// The object of `members` on one line, without a line end.
std::string JsonObject(const JsonMembers& members);

// A value read from a flat object.
struct JsonValue {
  enum class Kind { kString, kNumber, kTrue, kFalse, kNull, kStrings };
  Kind kind = Kind::kNull;
  // A string's bytes (each \u00XX read back as that byte), or a number as
  // it was written.
  std::string text;
  std::vector<std::string> strings;  // kStrings: the list's texts
};

// The members of a flat object, in order, or nothing when `line` is no
// such object: anything but blanks around it, a nested object, a list of
// anything but texts, a bad escape or number all refuse the whole line.
std::optional<std::vector<std::pair<std::string, JsonValue>>> ReadJsonObject(std::string_view line);
// The first member named `name`, or none.
const JsonValue* FindMember(const std::vector<std::pair<std::string, JsonValue>>& members,
                            std::string_view name);

}  // namespace quastro
