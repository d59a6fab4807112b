// Screen pieces that several parts draw alike.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace quastro {

// The column of the main screen's vertical frame line: the attempt lines,
// the receiver's information and the give-up stay left of it.
constexpr int kFrameColumn = 51;

// The exit hint of the screens that run until Esc.
inline constexpr const char* kPressEscToExit = "Press Esc to Exit";

// While it lives, what is written reports a failure: without a terminal it
// goes to standard error.
class FailureText {
 public:
  explicit FailureText(Screen& s) : screen_(s), before_(s.failureText()) {
    screen_.setFailureText(true);
  }
  ~FailureText() { screen_.setFailureText(before_); }
  FailureText(const FailureText&) = delete;
  FailureText& operator=(const FailureText&) = delete;

 private:
  Screen& screen_;
  bool before_;
};

// Writes `lines`, each with a line end, as reporting a failure.
void ShowFailure(Screen& s, std::initializer_list<std::string> lines);
void ShowFailure(Screen& s, const std::vector<std::string>& lines);

// The red screen of a receiver that stopped answering: the message at row 7,
// column 24, the exit hint at row 25, column 1.
void DrawLostScreen(Screen& s);

}  // namespace quastro
