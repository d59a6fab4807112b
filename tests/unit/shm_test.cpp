// SPDX-License-Identifier: BSD-2-Clause
// The shared-memory reference clock: the record's layout and its mode-1
// writing, the permission check of a segment that is there, and what the
// keeper says of a segment it may not write, with the fix.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "app/command_line.h"
#include "platform/shm_access.h"
#include "platform/shm_time.h"
#include "time/sample_sinks.h"

namespace quastro {
namespace {

// The record is described a second time here as a plain struct, so the compiler's own padding and
// time_t size decide where each field must lie. WriteShmSample fills raw memory and the bytes are
// read back through that struct, which shows up any field that is misplaced or has the wrong
// width.
TEST(ShmRecord, TheLayoutOfTheSharedMemoryDriver) {
  // int mode, count; time_t clock s; int clock us; time_t receive s; int
  // receive us, leap, precision, nsamples, valid; unsigned clock ns,
  // receive ns; int dummy[8].
  struct Expected {
    int mode;
    int count;
    std::time_t clockTimeStampSec;
    int clockTimeStampUSec;
    std::time_t receiveTimeStampSec;
    int receiveTimeStampUSec;
    int leap, precision, nsamples, valid;
    unsigned clockTimeStampNSec, receiveTimeStampNSec;
    int dummy[8];
  };
  // This has to hold before anything is written, because the buffer below is sized from Expected
  // and a larger record would run past its end.
  ASSERT_EQ(ShmRecordSize(), sizeof(Expected));
  // The alignment suits the time_t fields inside the record, and the zero fill gives count a known
  // start of 0.
  alignas(16) unsigned char memory[sizeof(Expected)] = {};
  ShmMemoryRecord record(memory);
  // Times are nanoseconds since 1970. Here 123456 ns past the second must show as 123 in the
  // microsecond field, cut and not rounded, and in full in the nanosecond field.
  WriteShmSample(record, {.clockTime = 1798718400'000123456, .receiveTime = 1798718400'050123000,
                          .leap = 1, .precision = -13});
  Expected e;
  std::memcpy(&e, memory, sizeof e);
  EXPECT_EQ(e.mode, 1);
  // Count goes up once before the fields are written and once after, so one sample takes it from 0
  // to 2, and the second sample below takes it to 4.
  EXPECT_EQ(e.count, 2);
  EXPECT_EQ(e.clockTimeStampSec, 1798718400);
  EXPECT_EQ(e.clockTimeStampUSec, 123);
  EXPECT_EQ(e.clockTimeStampNSec, 123456u);
  EXPECT_EQ(e.receiveTimeStampSec, 1798718400);
  EXPECT_EQ(e.receiveTimeStampUSec, 50123);
  EXPECT_EQ(e.receiveTimeStampNSec, 50123000u);
  EXPECT_EQ(e.leap, 1);
  EXPECT_EQ(e.precision, -13);
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.nsamples, 0);  // the reader's own
  // Before 1970 the nanoseconds stay 0 to 999 999 999.
  WriteShmSample(record, {.clockTime = -1, .receiveTime = 0});
  std::memcpy(&e, memory, sizeof e);
  // The seconds are rounded down, not towards zero: -1 ns is second -1 plus 999999999 ns. Rounding
  // towards zero would leave a remainder of -1, which the unsigned nanosecond field cannot hold.
  EXPECT_EQ(e.clockTimeStampSec, -1);
  EXPECT_EQ(e.clockTimeStampNSec, 999999999u);
  EXPECT_EQ(e.clockTimeStampUSec, 999999);
  EXPECT_EQ(e.count, 4);
}

// Every store and fence, in order.
struct Steps final : ShmRecord {
  // Only stores and fences are logged; loads leave no entry, so the writer may read fields without
  // changing the expected list.
  std::vector<std::string> steps;
  // Indexed by the field's enum value. A test can preset fields here, and load hands them to the
  // writer.
  std::int64_t values[12] = {};
  std::int64_t load(ShmField f) override { return values[static_cast<int>(f)]; }
  void store(ShmField f, std::int64_t v) override {
    // The value is kept as well as logged, so a later load of count sees the first increment and
    // the second can build on it.
    values[static_cast<int>(f)] = v;
    steps.push_back(std::string(ShmFieldName(f)) + "=" + std::to_string(v));
  }
  void fence() override { steps.push_back("fence"); }
};

TEST(ShmRecord, ModeOneCountBeforeAndAfterValidLast) {
  Steps record;
  // An odd start shows that the writer simply adds one each time, 41 to 42 to 43, and does not
  // force count to be even or odd.
  record.values[static_cast<int>(ShmField::kCount)] = 41;
  record.values[static_cast<int>(ShmField::kValid)] = 1;  // the last sample, not read yet
  // No precision is given, so the -13 in the expected list is the sample's default.
  WriteShmSample(record, {.clockTime = 5'000000007, .receiveTime = 4'999000000, .leap = 2});
  // The order protects a reader that looks in the middle of a write. Valid drops to 0 before any
  // field changes and returns to 1 only after all of them are in place, and a reader that compares
  // count before and after its copy sees that it moved. The fences keep the stores from being
  // reordered around those marks; without them a reader could see valid=1 beside old fields.
  const std::vector<std::string> expected = {
      "valid=0", "fence", "count=42", "fence", "mode=1", "clockTimeStampSec=5",
      "clockTimeStampUSec=0", "clockTimeStampNSec=7", "receiveTimeStampSec=4",
      "receiveTimeStampUSec=999000", "receiveTimeStampNSec=999000000", "leap=2",
      "precision=-13", "fence", "count=43", "fence", "valid=1"};
  EXPECT_EQ(record.steps, expected);
}

TEST(ShmKey, NtpZeroAndOn) {
  // The key is this base plus the unit number, so unit 3 ends in 33 in hexadecimal.
  EXPECT_EQ(ShmKey(0), 0x4e545030);
  EXPECT_EQ(ShmKeyText(0), "0x4e545030");
  EXPECT_EQ(ShmKeyText(3), "0x4e545033");
  EXPECT_EQ(ShmUnitName(2), "SHM unit 2 (key 0x4e545032)");
}

// Owner and creator start out the same and the names are empty; a case that needs them to differ
// changes the result afterwards.
ShmSegmentIds Segment(unsigned uid, unsigned gid, unsigned mode) {
  return {uid, gid, uid, gid, mode, ShmRecordSize(), "", ""};
}

TEST(ShmAccess, TheSystemsRulesForASegmentThatIsThere) {
  // The keeper's own group is 997 and its supplementary groups are 996 and 20; the group cases
  // below depend on these numbers.
  const ProcessIds keeper{998, 997, {996, 20}, "quastro-refclock"};
  const ProcessIds root{0, 0, {}, "root"};
  struct Case {
    ShmSegmentIds segment;
    ProcessIds self;
    ShmAccess expected;
  };
  ShmSegmentIds madeByRootForKeeper = Segment(0, 0, 0600);
  madeByRootForKeeper.uid = 998;  // given to the keeper since (IPC_SET)
  ShmSegmentIds inCreatorsGroup = Segment(0, 0, 0660);
  // Only the creator's group matches the keeper here, as the segment's present group is still 0.
  // That match alone must be enough to use the group bits.
  inCreatorsGroup.cgid = 996;
  // One class of bits decides: the owner's if the user matches, else the group's, else the
  // others'. Mode 0066 therefore refuses the owner although everyone else may write. A write bit
  // for others is reported first, even to the owner or root, because it calls for a warning.
  const Case cases[] = {
      // Its own, as the keeper makes it.
      {Segment(998, 997, 0600), keeper, ShmAccess::kWritable},
      // A daemon's, made as root with chrony's default perm and ntpd's units 0 and 1.
      {Segment(0, 0, 0600), keeper, ShmAccess::kOthersMayNot},
      {Segment(0, 0, 0644), keeper, ShmAccess::kOthersMayNot},
      // chrony's perm=0660: the creator's group, root's.
      {Segment(0, 0, 0660), keeper, ShmAccess::kOthersMayNot},
      {Segment(0, 996, 0660), keeper, ShmAccess::kWritable},  // a supplementary group
      {Segment(0, 997, 0660), keeper, ShmAccess::kWritable},  // its own group
      {Segment(0, 997, 0640), keeper, ShmAccess::kGroupMayNot},
      {Segment(0, 997, 0620), keeper, ShmAccess::kGroupMayNot},  // writing wants reading too
      {inCreatorsGroup, keeper, ShmAccess::kWritable},
      // The owner's bits count for the owner, whatever the others'.
      {Segment(998, 997, 0400), keeper, ShmAccess::kOwnerMayNot},
      {Segment(998, 997, 0066), keeper, ShmAccess::kOwnerMayNot},
      {madeByRootForKeeper, keeper, ShmAccess::kWritable},
      // ntpd's units 2 and up: every user may write.
      {Segment(0, 0, 0666), keeper, ShmAccess::kWritableByAll},
      {Segment(998, 997, 0602), keeper, ShmAccess::kWritableByAll},
      // Root may write any; the warning stands.
      {Segment(0, 0, 0600), root, ShmAccess::kWritable},
      {Segment(998, 997, 0000), root, ShmAccess::kWritable},
      {Segment(998, 997, 0666), root, ShmAccess::kWritableByAll},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckShmAccess(c.segment, c.self), c.expected)
        << "uid " << c.segment.uid << " gid " << c.segment.gid << " mode " << ModeText(c.segment.mode);
}

TEST(ShmAccess, WhatIsSaidOfASegmentThatMayNotBeWrittenAndItsFix) {
  const ProcessIds keeper{998, 997, {}, "quastro-refclock"};
  // Builds what a refused attach leaves behind: the ids were read, but the error is EACCES. The
  // ids are taken by value because the names are filled in here.
  auto Refused = [&](ShmSegmentIds ids) {
    ShmOpened opened;
    opened.self = keeper;
    opened.idsKnown = true;
    // Only id 0 gets a name, so the messages also show the fallback to the bare number, as in
    // "root:997".
    ids.userName = ids.uid == 0 ? "root" : "";
    ids.groupName = ids.gid == 0 ? "root" : "";
    opened.segment = ids;
    opened.error = ErrnoError(EACCES);
    return opened;
  };
  // The advice shared by each message that offers a remedy; only the unsupported system's message
  // goes without it.
  const std::string startFirst =
      "start quastro before the time daemon: ipcrm -M 0x4e545030, start quastro (it makes the "
      "segment, owner its own user, mode 0600, which the daemon, run as root, reads still), then "
      "restart the daemon; trying again each second";
  struct Case {
    ShmOpened opened;
    std::string said;
  };
  ShmOpened unknown = Refused(Segment(0, 0, 0600));
  // The ids stay filled in on purpose: with idsKnown false, the message must not quote them.
  unknown.idsKnown = false;
  ShmOpened small = Refused(Segment(0, 0, 0600));
  small.segment.size = 16;
  // Owner and mode are the same as in the first case, so the size must be considered before the
  // permissions for this text to appear.
  small.tooSmall = true;
  small.error = ErrnoError(EINVAL);
  ShmOpened windows;
  // The error's own text follows the unit name, with no advice about daemons.
  windows.error = {ErrorKind::kUnsupported, 0, "not on this system"};
  const Case cases[] = {
      {Refused(Segment(0, 0, 0600)),
       "SHM unit 0 (key 0x4e545030), owner root:root, mode 0600, may not be written by "
       "quastro-refclock: the time daemon made it first (chrony's perm= sets only its mode, "
       "ntpd makes units 0 and 1 0600); " +
           startFirst},
      {Refused(Segment(0, 997, 0640)),
       "SHM unit 0 (key 0x4e545030), owner root:997, mode 0640, may not be written by its group: "
       "let the daemon make it group-writable (chrony: refclock SHM 0:perm=0660), or " +
           startFirst},
      {Refused(Segment(998, 997, 0400)),
       "SHM unit 0 (key 0x4e545030), owner 998:997, mode 0400, keeps even its owner from writing "
       "it: " +
           startFirst},
      {unknown,
       "SHM unit 0 (key 0x4e545030) may not be written by quastro-refclock, and its owner and "
       "mode cannot be read here (ipcs -m shows them): " +
           startFirst},
      {small,
       "SHM unit 0 (key 0x4e545030): the segment there holds 16 bytes, less than the " +
           std::to_string(ShmRecordSize()) + " of the SHM record: it is another program's; " +
           startFirst},
      {windows, "SHM unit 0 (key 0x4e545030): not on this system"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShmProblem(0, c.opened), c.said);
}

TEST(ShmAccess, WhatIsSaidOfASegmentAttached) {
  ShmOpened made;
  made.created = true;
  made.idsKnown = true;
  made.segment = {998, 997, 998, 997, 0600, ShmRecordSize(), "quastro-refclock", "quastro"};
  made.self = {998, 997, {}, "quastro-refclock"};
  EXPECT_EQ(ShmAttachedNote(0, made),
            "SHM unit 0 (key 0x4e545030) made, owner quastro-refclock:quastro, mode 0600: a time "
            "daemon run as root reads it");
  // The same segment, found and not made: with mode 0600 there is nothing to warn of, so the note
  // is empty.
  ShmOpened open = made;
  open.created = false;
  EXPECT_EQ(ShmAttachedNote(0, open), "");
  // Now every user may write, and the warning is due although the attach itself succeeded.
  open.segment.mode = 0666;
  EXPECT_EQ(ShmAttachedNote(2, open),
            "SHM unit 2 (key 0x4e545032), owner quastro-refclock:quastro, mode 0666, may be "
            "written by every user: any user could steer the clock. Use unit 0 or 1, which ntpd "
            "makes 0600, or `mode 1` on ntpd's refclock line for the unit");
}

TEST(ShmOption, TheUnitOfRefclock) {
  struct Case {
    std::vector<std::string> words;
    std::optional<int> unit;
    std::string refusal;  // a part of it
  };
  const Case cases[] = {
      {{"refclock", "1", "9600", "--shm", "0"}, 0, ""},
      {{"--shm=2", "refclock", "1", "9600"}, 2, ""},
      {{"refclock", "1", "9600", "--shm", "255"}, 255, ""},
      {{"refclock", "1", "9600"}, std::nullopt, ""},
      {{"refclock", "1", "9600", "--shm", "256"}, std::nullopt,
       "option '--shm' takes an SHM unit from 0 to 255, not '256'"},
      {{"refclock", "1", "9600", "--shm", "-1"}, std::nullopt, "'--shm'"},
      {{"refclock", "1", "9600", "--shm", "x"}, std::nullopt, "'--shm'"},
      {{"autoset", "1", "9600", "--shm", "0"}, std::nullopt,
       "option '--shm' belongs to quastro refclock"},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.words);
    // A refused line leaves the unit unset, even for autoset, where the value 0 would itself be in
    // range.
    EXPECT_EQ(line.shmUnit, c.unit) << c.words.back();
    // An expected empty refusal needs an equality check, since searching for an empty string
    // succeeds in any text and would let an unwanted refusal pass.
    if (c.refusal.empty())
      EXPECT_EQ(line.refusal, "") << c.words.back();
    else
      EXPECT_NE(line.refusal.find(c.refusal), std::string::npos) << line.refusal;
  }
}

}  // namespace
}  // namespace quastro
