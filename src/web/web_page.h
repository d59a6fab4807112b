// SPDX-License-Identifier: BSD-2-Clause
// The page at `/`: one HTML document with its CSS and JavaScript inside,
// nothing fetched from anywhere else. It follows the server's event stream
// (EventSource on /events) and draws its charts as inline SVG itself.
#pragma once

#include <string_view>

namespace quastro {

std::string_view WebPage();

}  // namespace quastro
