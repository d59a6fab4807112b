// SPDX-License-Identifier: BSD-2-Clause
#include "platform/key_decoder.h"

#include <algorithm>
#include <cstdint>

#include "platform/cp437.h"

namespace quastro {

namespace {

// Keys waiting to be taken, at most; a key typed beyond it is lost, as it is
// when a keyboard buffer is full.
constexpr std::size_t kMaxQueuedKeys = 64;

constexpr char kEscByte = 0x1b;

std::string Extended(int code) {
  std::string key(2, '\0');
  key[1] = static_cast<char>(code);
  return key;
}

bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3f; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2f; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// The first number of a parameter string ("11;2" gives 11), -1 when absent.
int FirstNumber(std::string_view params) {
  int n = -1;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n * 10) + (c - '0');
    if (n > 1000) return -1;
  }
  return n;
}

// The key of a "CSI n ~" sequence (xterm, tmux, rxvt, the Linux console).
int TildeKey(int n) {
  using namespace keycode;
  switch (n) {
    case 1: case 7: return kHome;  // 7 and 8: rxvt's Home and End
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// The key of a cursor or function key sent as a letter after CSI or SS3.
// Modifiers (Shift, Ctrl, Alt in the parameters) do not change the key.
int LetterKey(char final) {
  using namespace keycode;
  switch (final) {
    case 'A': case 'a': return kUp;  // lower case: rxvt with a modifier
    case 'B': case 'b': return kDown;
    case 'C': case 'c': return kRight;
    case 'D': case 'd': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'E': case 'G': return kCentre;
    case 'P': case 'Q': case 'R': case 'S': return kF1 + (final - 'P');
    default: return 0;
  }
}

}  // namespace

void KeyDecoder::addSequence(std::string bytes, std::string key) {
  if (bytes.size() < 2 || bytes[0] != kEscByte || bytes.size() > kMaxSequence || key.empty())
    return;
  learnt_.emplace_back(std::move(bytes), std::move(key));
}

KeyDecoder::Match KeyDecoder::matchLearnt(std::string_view bytes, bool& prefixOfLearnt) const {
  Match best{Match::kDrop};
  for (const auto& [seq, key] : learnt_) {
    if (bytes.size() >= seq.size()) {
      if (bytes.substr(0, seq.size()) == seq && seq.size() > best.length)
        best = {Match::kKey, seq.size(), key};
    } else if (std::string_view(seq).substr(0, bytes.size()) == bytes) {
      prefixOfLearnt = true;
    }
  }
  return best;
}

KeyDecoder::Match KeyDecoder::matchEscape(std::string_view bytes) const {
  bool prefix = false;
  Match learnt = matchLearnt(bytes, prefix);
  if (learnt.kind == Match::kKey) return learnt;
  if (bytes.size() < 2) return {Match::kIncomplete};

  // Esc Esc: the first is a key of its own.
  if (bytes[1] == kEscByte) return {Match::kKey, 1, std::string(1, kEscByte)};

  auto drop = [&](std::size_t n) { return prefix ? Match{Match::kIncomplete} : Match{Match::kDrop, n}; };
  auto key = [&](std::size_t n, int code) {
    return code ? Match{Match::kKey, n, Extended(code)} : drop(n);
  };
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };

  if (bytes[1] == 'O') {  // SS3: the application-mode keys
    std::size_t j = 2;
    while (j < bytes.size() && j < kMaxSequence && IsParameter(at(j))) ++j;
    if (j >= kMaxSequence) return drop(j);
    if (j == bytes.size()) return {Match::kIncomplete};
    if (!IsFinal(at(j))) return drop(j);
    char final = bytes[j];
    std::size_t n = j + 1;
    if (final == 'M') return {Match::kKey, n, "\r"};  // keypad Enter
    if (final == 'X') return {Match::kKey, n, "="};
    if (final >= 'j' && final <= 'y') {  // keypad in application mode
      static constexpr char kKeypad[] = "*+,-./0123456789";
      return {Match::kKey, n, std::string(1, kKeypad[final - 'j'])};
    }
    return key(n, LetterKey(final));
  }

  if (bytes[1] != '[') return drop(2);  // Alt with a key: not a key here

  // CSI. The Linux console sends F1 to F5 as Esc [ [ A to E.
  if (bytes.size() < 3) return {Match::kIncomplete};
  if (bytes[2] == '[') {
    if (bytes.size() < 4) return {Match::kIncomplete};
    char c = bytes[3];
    if (c >= 'A' && c <= 'E') return key(4, keycode::kF1 + (c - 'A'));
    return drop(IsFinal(at(3)) ? 4 : 3);
  }
  std::size_t j = 2;
  while (j < bytes.size() && j < kMaxSequence && IsParameter(at(j))) ++j;
  std::string_view params = bytes.substr(2, j - 2);
  bool plain = params.find_first_not_of("0123456789;") == std::string_view::npos;
  // rxvt ends shifted function keys with '$', which is otherwise an
  // intermediate byte.
  bool rxvtShift = j < bytes.size() && bytes[j] == '$' && plain && !params.empty();
  std::size_t k = j;
  if (!rxvtShift)
    while (k < bytes.size() && k < kMaxSequence && IsIntermediate(at(k))) ++k;
  if (k >= kMaxSequence) return drop(k);
  if (k == bytes.size()) return {Match::kIncomplete};
  if (!rxvtShift && !IsFinal(at(k))) return drop(k);
  std::size_t n = k + 1;
  if (!plain || k != j) return drop(n);
  char final = bytes[k];
  if (final == '~' || final == '^' || final == '@' || final == '$')
    return key(n, TildeKey(FirstNumber(params)));
  if (final == 'Z') return key(n, keycode::kBackTab);
  return key(n, LetterKey(final));
}

KeyDecoder::Match KeyDecoder::matchUtf8(std::string_view bytes) const {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  std::size_t need;
  char32_t code;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 4;
    code = lead & 0x07;
  } else {
    return {Match::kDrop, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {Match::kIncomplete};
    if ((at(i) & 0xc0) != 0x80) return {Match::kDrop, i};
    code = (code << 6) | (at(i) & 0x3f);
  }
  bool overlong = (need == 3 && code < 0x800) || (need == 4 && code < 0x10000);
  bool invalid = (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff;
  if (overlong || invalid) return {Match::kDrop, need};
  auto ch = UnicodeToCp437(code);
  if (!ch) return {Match::kDrop, need};
  return {Match::kKey, need, std::string(1, static_cast<char>(*ch))};
}

KeyDecoder::Match KeyDecoder::matchAt(std::string_view bytes) const {
  unsigned char c = static_cast<unsigned char>(bytes[0]);
  switch (c) {
    case 0x1b: return matchEscape(bytes);
    case '\r': case '\n': return {Match::kKey, 1, "\r"};  // Enter, however sent
    case 0x7f: case 0x08: return {Match::kKey, 1, "\b"};  // Backspace, however sent
    case 0x00: return {Match::kKey, 1, Extended(keycode::kCtrlSpace)};
    default: break;
  }
  if (c >= 0x80 && utf8_) return matchUtf8(bytes);
  return {Match::kKey, 1, std::string(1, static_cast<char>(c))};
}

void KeyDecoder::decode() {
  while (!held_.empty()) {
    Match m = matchAt(held_);
    if (m.kind == Match::kIncomplete) break;
    if (m.kind == Match::kKey && keys_.size() < kMaxQueuedKeys) keys_.push_back(std::move(m.key));
    held_.erase(0, std::max<std::size_t>(m.length, 1));
  }
}

void KeyDecoder::expire(Instant now) {
  if (held_.empty() || now - lastByte_ < kEscapeTimeout) return;
  // Nothing more came: a lone Esc is the Esc key; any other unfinished
  // sequence (or character) is dropped.
  if (held_.size() == 1 && held_[0] == kEscByte && keys_.size() < kMaxQueuedKeys)
    keys_.emplace_back(1, kEscByte);
  held_.clear();
}

void KeyDecoder::feed(std::string_view bytes, Instant at) {
  if (bytes.empty()) return;
  expire(at);
  held_.append(bytes);
  lastByte_ = at;
  decode();
}

void KeyDecoder::end() { expire(lastByte_ + kEscapeTimeout); }

std::string KeyDecoder::take(Instant now) {
  expire(now);
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool KeyDecoder::ready(Instant now) {
  expire(now);
  return !keys_.empty();
}

std::optional<KeyDecoder::Instant> KeyDecoder::pendingUntil() const {
  if (held_.empty()) return std::nullopt;
  return lastByte_ + std::chrono::duration_cast<Instant>(kEscapeTimeout);
}

}  // namespace quastro
