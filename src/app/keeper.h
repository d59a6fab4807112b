// SPDX-License-Identifier: BSD-2-Clause
// The keeper's reports (refclock.h's KeeperReports) as they leave the
// program: the watchers on the local socket (serve/), the health history
// (history/) and the metrics file for the node exporter (serve/metrics.h):
// each health sample is one record with a view for each.
// Each is optional: a socket that cannot be made, a history folder that
// cannot be written or no metrics folder leave the feed to chrony as it is,
// and each trouble is said once, with why, and its end when the file is
// written again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/told.h"
#include "history/history_files.h"
#include "link/session.h"
#include "serve/watch_objects.h"
#include "serve/watcher_server.h"
#include "time/refclock.h"

namespace quastro {

class Keeper final : public KeeperReports {
 public:
  // Listens at the --serve socket (or the one derived from the session's
  // device), and keeps history and metrics where the options say.
  Keeper(Session& session, const RefClockOptions& options);
  ~Keeper();  // the waits serve the watchers no more
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  void timeCode(const PumpedLine& line, std::optional<double> offset) override;
  void health(const ReceiverHealth& health) override;
  void page(const StatusRows& rows, std::chrono::sys_seconds at) override;
  bool pageWanted() override;
  void feed(const FeedState& state) override;

  // The socket watchers connect to ("" when none could be made).
  const std::string& socketPath() const { return socketPath_; }

 private:
  std::string pageObject();
  std::string keeperObject();
  void say(const std::string& text);
  // The outcome of one write of the history or the metrics: a failure said
  // once, with why (again only when the reason changes), and
  // `writtenAgain` said when a write succeeds after it.
  void written(const PlatformError& error, Told& trouble, const std::string& notWritten,
               const std::string& writtenAgain);

  Session& session_;
  const RefClockOptions options_;
  Platform& platform_;
  std::string device_;
  WatcherServer server_;
  std::string socketPath_;
  std::optional<HistoryWriter> history_;
  // When the keeper started, and whether the history has the mark of it (in
  // the UTC the receiver's first time code gives).
  MonoTime startedAt_;
  bool startMarked_ = false;
  Told historyTrouble_;
  Told metricsTrouble_;
  // The page as last read, when, and whether a watcher waits for a newer.
  std::vector<std::string> pageRows_;
  std::optional<std::chrono::sys_seconds> pageTime_;
  MonoTime pageReadAt_{MonoTime::min()};
  bool pageWanted_ = false;
  std::optional<CodeFlags> lastFlags_;  // of the last T2 or T1 code
  FeedState feed_;                      // the keeper's own state, as last told
  Told feedTold_;                       // what of it the watchers were told
};

// KEEPER's values from the feed's state, its ages as they stand at `now`.
KeeperSnapshot SnapshotOf(const FeedState& state, MonoTime now, const std::string& device,
                          const std::string& chronySocket);

}  // namespace quastro
