#include "base/screens.h"

namespace quastro {

void DrawLostScreen(Screen& s) {
  s.setColor(kBrightWhite, kRed);
  s.clear();
  s.locate(7, 24);
  s.print("Lost Communications With The GPS");
  s.locate(Screen::kRows, 1);
  s.print(kPressEscToExit);
}

}  // namespace quastro
