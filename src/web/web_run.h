// SPDX-License-Identifier: BSD-2-Clause
// `quastro web`: a process of its own beside the keeper. It connects to the
// keeper's watcher socket (tried again every kRetryEvery while it cannot be
// reached), serves HTTP on its listen address (web_app.h for what), and
// reads the history files; it sends the receiver nothing, the keeper only
// the page request. Runs until a termination request.
#pragma once

#include <chrono>
#include <cstdio>

#include "platform/file_store.h"
#include "platform/platform.h"
#include "web/web_app.h"

namespace quastro {

constexpr std::chrono::seconds kKeeperRetryEvery{2};

// The exit status: 128 + N when ended by signal N, 1 when the address
// cannot be listened at.
int RunWeb(Platform& platform, FileStore& files, const WebSettings& settings, std::FILE* out,
           std::FILE* err);

}  // namespace quastro
