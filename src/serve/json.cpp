// SPDX-License-Identifier: BSD-2-Clause
#include "serve/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "platform/cp437.h"

namespace quastro {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reader over one line; every step says whether it could go on.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                  text_[at_] == '\n'))
      ++at_;
  }
  // A mismatch consumes nothing but the blanks, so a caller can try one alternative after another.
  bool take(char c) {
    skipBlanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skipBlanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool atEnd() {
    skipBlanks();
    return at_ == text_.size();
  }

  // Appends to `out` without clearing it, so callers pass an empty string. After a failure `out`
  // may hold the part read so far.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          // A high surrogate means something only with a low one right behind it; either half
          // alone is refused.
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
            at_ += 2;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          // The writer's bytes come back as bytes.
          if (code < 0x100) out += static_cast<char>(code);
          else AppendUtf8(out, static_cast<char32_t>(code));
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Hands back the number's own text, so no digits are lost to rounding. On failure `out` is
  // untouched and the position has moved past blanks only.
  bool number(std::string& out) {
    skipBlanks();
    const std::size_t start = at_;
    double value = 0;
    // JSON's grammar: no leading '+', no leading zeros, digits both sides
    // of a point. from_chars takes more than that, so the text is checked.
    std::size_t i = at_;
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i >= text_.size() || !IsDigit(text_[i])) return false;
    // "0" and "0.5" pass, "05" does not.
    if (text_[i] == '0' && i + 1 < text_.size() && IsDigit(text_[i + 1])) return false;
    while (i < text_.size() && IsDigit(text_[i])) ++i;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      if (i >= text_.size() || !IsDigit(text_[i])) return false;
      while (i < text_.size() && IsDigit(text_[i])) ++i;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i >= text_.size() || !IsDigit(text_[i])) return false;
      while (i < text_.size() && IsDigit(text_[i])) ++i;
    }
    // The value itself is dropped; the conversion serves to refuse numbers a double cannot hold,
    // such as 1e999.
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + i, value);
    if (error != std::errc() || end != text_.data() + i) return false;
    out.assign(text_.substr(start, i - start));
    at_ = i;
    return true;
  }

  // Does not look at what follows the word: in "truex" it takes "true", and the caller then fails
  // on the x, where it wants a comma or a brace.
  bool word(std::string_view w) {
    skipBlanks();
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // `code` must be zero on entry, since the digits are shifted into it.
  bool hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    for (int k = 0; k < 4; ++k) {
      const int d = HexDigit(text_[at_++]);
      if (d < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Arrays may hold strings only. A nested object matches no case, falls through to number() and is
// refused there.
bool ReadValue(Reader& r, JsonValue& value) {
  using Kind = JsonValue::Kind;
  if (r.peek('"')) {
    value.kind = Kind::kString;
    return r.string(value.text);
  }
  if (r.take('[')) {
    value.kind = Kind::kStrings;
    // The empty array is settled here because the loop below demands a string first, which also
    // refuses a comma before the closing bracket.
    if (r.take(']')) return true;
    do {
      std::string item;
      if (!r.string(item)) return false;
      value.strings.push_back(std::move(item));
    } while (r.take(','));
    return r.take(']');
  }
  for (const auto& [word, kind] : {std::pair{"true", Kind::kTrue}, std::pair{"false", Kind::kFalse},
                                   std::pair{"null", Kind::kNull}}) {
    if (r.word(word)) {
      value.kind = kind;
      return true;
    }
  }
  value.kind = Kind::kNumber;
  return r.number(value.text);
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// JSON has no text for a value without a number, so an empty result from ShortestNumber() is
// written as null.
std::string JsonNumber(double value) {
  const std::string number = ShortestNumber(value);
  return number.empty() ? "null" : number;
}

std::string JsonTime(std::chrono::sys_seconds instant) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative before 1970 either: one
  // second before the epoch gives 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(instant - day);
  char buffer[40];
  const int n = std::snprintf(buffer, sizeof buffer, "\"%04d-%02u-%02uT%02d:%02d:%02dZ\"",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                              static_cast<int>(time.minutes().count()),
                              static_cast<int>(time.seconds().count()));
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Names are escaped here, but values go in as they are: each must be finished JSON already, for
// instance from JsonString() or JsonNumber().
std::string JsonObject(const JsonMembers& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // More than the opening brace means that a member stands before this one.
    if (out.size() > 1) out += ',';
    out += JsonString(name);
    out += ':';
    out += value;
  }
  return out + "}";
}

// Members keep the order of the line, and a repeated name is kept each time. Anything but blanks
// after the closing brace refuses the line.
std::optional<std::vector<std::pair<std::string, JsonValue>>> ReadJsonObject(std::string_view line) {
  Reader r(line);
  std::vector<std::pair<std::string, JsonValue>> members;
  if (!r.take('{')) return std::nullopt;
  if (!r.take('}')) {
    do {
      std::string name;
      JsonValue value;
      if (!r.string(name) || !r.take(':') || !ReadValue(r, value)) return std::nullopt;
      members.emplace_back(std::move(name), std::move(value));
    } while (r.take(','));
    if (!r.take('}')) return std::nullopt;
  }
  if (!r.atEnd()) return std::nullopt;
  return members;
}

// Returns the first match when a name is repeated. The pointer leads into `members` and lasts only
// as long as that vector is neither changed nor destroyed.
const JsonValue* FindMember(const std::vector<std::pair<std::string, JsonValue>>& members,
                            std::string_view name) {
  for (const auto& [n, v] : members)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace quastro
