// Screen pieces that several parts draw alike.
#pragma once

#include "platform/screen.h"

namespace quastro {

// The exit hint of the screens that run until Esc.
inline constexpr const char* kPressEscToExit = "Press Esc to Exit";

// The red screen of a receiver that stopped answering: the message at row 7,
// column 24, the exit hint at row 25, column 1.
void DrawLostScreen(Screen& s);

}  // namespace quastro
