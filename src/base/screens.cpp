/*
 * Prints failure lines and paints the red lost-contact screen; both ShowFailure overloads end in
 * the vector one, whose FailureText guard restores the screen's earlier setting on return.
 */
#include "base/screens.h"

namespace quastro {

void ShowFailure(Screen& s, std::initializer_list<std::string> lines) {
  ShowFailure(s, std::vector<std::string>(lines));
}

void ShowFailure(Screen& s, const std::vector<std::string>& lines) {
  const FailureText failure(s);
  for (const std::string& line : lines) s.printLine(line);
}

void DrawLostScreen(Screen& s) {
  s.setColor(kBrightWhite, kRed);
  s.clear();
  s.locate(7, 24);
  s.print("Lost Communications With The GPS");
  s.locate(Screen::kRows, 1);
  s.print(kPressEscToExit);
}

}  // namespace quastro
