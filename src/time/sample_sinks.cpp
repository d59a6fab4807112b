// SPDX-License-Identifier: BSD-2-Clause
#include "time/sample_sinks.h"

#include <chrono>

#include "base/told.h"
#include "platform/shm_access.h"
#include "platform/sock_sample.h"

namespace quastro {

namespace {

class SockSink final : public SampleSink {
 public:
  SockSink(LocalSockets& sockets, std::string path, SinkSay say)
      : sockets_(sockets), path_(std::move(path)), say_(std::move(say)) {}

  std::string name() const override { return path_; }

  // A sample the socket does not take is counted; that nobody listens
  // there is said once, at once, with why, and that the socket is back once,
  // at the first sample it takes again. chronyd makes the socket anew at
  // each start, root's and 0755, and its group is given again a moment
  // later (the package's drop-in for chrony.service): a socket that refuses
  // this user is said only once it has refused kDeniedPatience samples in a
  // row. Every sample is tried: a socket back takes the next.
  bool take(const FeedSample& sample) override {
    SockSample sock;
    sock.systemTime = sample.systemTime;
    sock.offset = sample.offset;
    sock.leap = sample.leap;
    const PlatformError error = sockets_.sendDatagram(path_, EncodeSockSample(sock));
    last_ = error;
    if (!error.failed()) {
      if (loss_.over()) say_("chrony listens at " + path_ + ": samples go on");
      deniedInARow_ = 0;
      return true;
    }
    ++untaken_;
    if (error.kind == ErrorKind::kPermissionDenied) {
      if (++deniedInARow_ < kDeniedPatience || !loss_.says("denied")) return false;
      say_("may not send to " + path_ + " (" + error.text +
           "): give this user write access to the socket (see the README, "
           "Keeping time with chrony); trying again each second");
      return false;
    }
    deniedInARow_ = 0;
    // A socket that refused this user is missing now: that is not said.
    if (loss_.standing() || !loss_.says("missing")) return false;
    say_("chrony does not listen at " + path_ + " (" + error.text + "): trying again each second");
    return false;
  }

  std::string untakenSummary() override {
    const long n = untaken_;
    untaken_ = 0;
    return n > 0 ? ", " + std::to_string(n) + " not taken (chrony missing)" : "";
  }

  PlatformError lastResult() const override { return last_; }

 private:
  LocalSockets& sockets_;
  std::string path_;
  SinkSay say_;
  PlatformError last_;
  Told loss_;                // samples stopped reaching chrony: "missing" or "denied"
  int deniedInARow_ = 0;     // samples the socket refused in a row
  long untaken_ = 0;
};

class ShmSink final : public SampleSink {
 public:
  // The segment is attached (made) at once, so that a time daemon started
  // after the keeper finds it, before the receiver answers.
  ShmSink(SharedMemorySegments& segments, int unit, SinkSay say)
      : segments_(segments), unit_(unit), say_(std::move(say)) {
    attach();
  }

  std::string name() const override { return ShmUnitName(unit_); }

  bool take(const FeedSample& sample) override {
    if (!record_ && !attach()) {
      ++untaken_;
      return false;
    }
    ShmSample shm;
    shm.clockTime = sample.trueTime.count();
    shm.receiveTime = sample.systemTime.count();
    shm.leap = sample.leap;
    WriteShmSample(*record_, shm);
    return true;
  }

  std::string untakenSummary() override {
    const long n = untaken_;
    untaken_ = 0;
    return n > 0 ? ", " + std::to_string(n) + " not written (" + ShmUnitName(unit_) + ")" : "";
  }

  PlatformError lastResult() const override { return last_; }

 private:
  // Attaches the segment; a failure is said once (again when its reason
  // changes) and tried again at the next sample.
  bool attach() {
    const ShmOpened opened = segments_.shmAttach(unit_);
    last_ = opened.error;
    if (!opened.record) {
      const std::string problem = ShmProblem(unit_, opened);
      if (problem_.says(problem)) say_(problem);
      return false;
    }
    record_ = opened.record;
    const std::string note = ShmAttachedNote(unit_, opened);
    if (problem_.over())
      say_(ShmUnitName(unit_) + " may be written now: samples go on" +
           (note.empty() ? "" : "; " + note));
    else if (!note.empty())
      say_(note);
    return true;
  }

  SharedMemorySegments& segments_;
  int unit_;
  SinkSay say_;
  ShmRecord* record_ = nullptr;
  Told problem_;  // why the segment is not attached, as last said
  PlatformError last_;
  long untaken_ = 0;
};

// "root:root" from what is known of the owner.
std::string OwnerText(const ShmSegmentIds& ids) {
  const std::string user = ids.userName.empty() ? std::to_string(ids.uid) : ids.userName;
  const std::string group = ids.groupName.empty() ? std::to_string(ids.gid) : ids.groupName;
  return user + ":" + group;
}
std::string SelfText(const ProcessIds& self) {
  return self.userName.empty() ? "uid " + std::to_string(self.uid) : self.userName;
}

}  // namespace

std::unique_ptr<SampleSink> MakeSockSink(LocalSockets& sockets, std::string path, SinkSay say) {
  return std::make_unique<SockSink>(sockets, std::move(path), std::move(say));
}
std::unique_ptr<SampleSink> MakeShmSink(SharedMemorySegments& segments, int unit, SinkSay say) {
  return std::make_unique<ShmSink>(segments, unit, std::move(say));
}

std::string ShmUnitName(int unit) {
  return "SHM unit " + std::to_string(unit) + " (key " + ShmKeyText(unit) + ")";
}

std::string ShmProblem(int unit, const ShmOpened& opened) {
  const std::string key = ShmKeyText(unit);
  const std::string name = ShmUnitName(unit);
  const std::string again = "; trying again each second";
  // The fix when a time daemon made the segment first: quastro makes it.
  const std::string startFirst =
      "start quastro before the time daemon: ipcrm -M " + key +
      ", start quastro (it makes the segment, owner its own user, mode 0600, which the daemon, "
      "run as root, reads still), then restart the daemon";
  if (opened.error.kind == ErrorKind::kUnsupported) return name + ": " + opened.error.text;
  if (opened.tooSmall)
    return name + ": the segment there holds " +
           (opened.idsKnown ? std::to_string(opened.segment.size) : std::string("fewer")) +
           " bytes, less than the " + std::to_string(ShmRecordSize()) +
           " of the SHM record: it is another program's; " + startFirst + again;
  if (opened.error.kind != ErrorKind::kPermissionDenied)
    return name + ": cannot be attached (" + opened.error.text + ")" + again;
  if (!opened.idsKnown)
    return name + " may not be written by " + SelfText(opened.self) +
           ", and its owner and mode cannot be read here (ipcs -m shows them): " + startFirst +
           again;
  const ShmSegmentIds& s = opened.segment;
  const std::string held = name + ", owner " + OwnerText(s) + ", mode " + ModeText(s.mode);
  switch (CheckShmAccess(s, opened.self)) {
    case ShmAccess::kOwnerMayNot:
      return held + ", keeps even its owner from writing it: " + startFirst + again;
    case ShmAccess::kGroupMayNot:
      return held + ", may not be written by its group: let the daemon make it "
                    "group-writable (chrony: refclock SHM " +
             std::to_string(unit) + ":perm=0660), or " + startFirst + again;
    case ShmAccess::kOthersMayNot:
      return held + ", may not be written by " + SelfText(opened.self) +
             ": the time daemon made it first (chrony's perm= sets only its mode, ntpd makes "
             "units 0 and 1 0600); " +
             startFirst + again;
    case ShmAccess::kWritable:
    case ShmAccess::kWritableByAll:
      break;
  }
  return name + " may not be written by " + SelfText(opened.self) + " (" + opened.error.text +
         ")" + again;
}

std::string ShmAttachedNote(int unit, const ShmOpened& opened) {
  const std::string name = ShmUnitName(unit);
  if (opened.created)
    return name + " made, owner " + OwnerText(opened.segment) + ", mode " +
           ModeText(opened.segment.mode) + ": a time daemon run as root reads it";
  if (opened.idsKnown && CheckShmAccess(opened.segment, opened.self) == ShmAccess::kWritableByAll)
    return name + ", owner " + OwnerText(opened.segment) + ", mode " +
           ModeText(opened.segment.mode) +
           ", may be written by every user: any user could steer the clock. Use unit 0 or 1, "
           "which ntpd makes 0600, or `mode 1` on ntpd's refclock line for the unit";
  return "";
}

}  // namespace quastro
