// SPDX-License-Identifier: BSD-2-Clause
#include "link/receiver_words.h"

#include <cctype>

namespace quastro::words {

namespace {

// The plain prompt as the receiver prints it.
constexpr std::string_view kPlain = "scpi > ";

// The length of the prompt at the head of `text`, 0 when none is there:
// "scpi > ", or "E-" and digits and "> ". Each ends in its blank.
std::size_t PromptLength(std::string_view text) {
  if (text.substr(0, kPlain.size()) == kPlain) return kPlain.size();
  if (text.substr(0, 2) != "E-") return 0;
  // For "E-113> " the digits end at 5, so the result is 7. "E-> " has no digit and counts as
  // ordinary text.
  std::size_t i = 2;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == 2 || text.substr(i, 2) != "> ") return 0;
  return i + 2;
}

}  // namespace

// Blanks and prompts may alternate at the head. Each further pass has removed a whole prompt, so
// the loop ends, and a line of nothing else gives an empty view.
std::string_view AfterPrompts(std::string_view line) {
  for (;;) {
    const std::size_t blanks = line.find_first_not_of(' ');
    if (blanks == std::string_view::npos) return {};
    line.remove_prefix(blanks);
    const std::size_t prompt = PromptLength(line);
    if (prompt == 0) return line;
    line.remove_prefix(prompt);
  }
}

// Stops at the first blank that belongs to no prompt, which keeps a row's indentation.
std::string_view WithoutPrompts(std::string_view line) {
  while (const std::size_t prompt = PromptLength(line)) line.remove_prefix(prompt);
  return line;
}

std::size_t PromptBytes() { return kPlain.size(); }

std::size_t PromptRest(std::string_view text) {
  // "scpi > scp" leaves "scp", so 7 - 3 = 4 bytes are missing. The start of an error prompt, such
  // as "E-1", gives 0.
  const std::string_view head = AfterPrompts(text);
  if (head.empty() || head.size() >= kPlain.size() || !kPlain.starts_with(head)) return 0;
  return kPlain.size() - head.size();
}

// Only the first prompt decides: "scpi > E-113> " gives false.
bool IsErrorPrompt(std::string_view text) {
  const std::size_t blanks = text.find_first_not_of(' ');
  if (blanks == std::string_view::npos) return false;
  text.remove_prefix(blanks);
  return PromptLength(text) > 0 && text[0] == 'E';
}

bool IsStatusQueryEcho(std::string_view line) {
  std::string_view query = kStatusQuery.substr(0, kStatusQuery.find('\r'));
  std::string_view text = AfterPrompts(line);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() != query.size()) return false;
  // Only the received text is lowered, so kStatusQuery must stay in lower case to match.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != query[i]) return false;
  return true;
}

}  // namespace quastro::words
