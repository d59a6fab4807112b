// SPDX-License-Identifier: BSD-2-Clause
#include "app/keeper_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/main_screen.h"
#include "base/screens.h"
#include "base/text.h"
#include "help/usage.h"
#include "link/channel.h"
#include "maintenance/status_display.h"
#include "serve/keeper_client.h"
#include "serve/serve_path.h"
#include "time/clock_display.h"
#include "time/utc_offset.h"

namespace quastro {

namespace {

using namespace std::chrono_literals;

// The columns left of the main screen's frame.
constexpr std::size_t kLeftWidth = kFrameColumn - 1;

// The receiver the search found served: its port number, the device behind it and the open
// connection. The client is only referred to; it lives in RunKeptReceiver's frame, so a Kept must
// not outlast that call.
struct Kept {
  int port = 0;
  std::string device;
  KeeperClient& client;
};

// `text` in lines of at most `width` columns, broken at blanks; a word
// longer than a line is cut.
std::vector<std::string> WrapWords(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  // Takes one word per turn. Two blanks in a row give an empty word, which still adds its blank to
  // a line already begun, so inner runs of blanks are kept unless the line is full.
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // Cuts an overlong word into full lines, after putting out the line begun before it so that
    // the order of the text stays. `width` must be at least 1, or the word would never get
    // shorter.
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(std::exchange(line, std::string()));
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    // The 1 is the blank between the words. With width 10, "stop it" (7) and "with" (4) need 12
    // columns, so "with" begins a new line.
    if (!line.empty() && line.size() + 1 + word.size() > width)
      lines.push_back(std::exchange(line, std::string()));
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line is still pending when the text ends; an empty text gives no lines at all.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string ComName(int port, const std::string& device) {
  return "COM" + std::to_string(port) + " (" + device + ")";
}

// "The receiver on COM1 (/dev/ttyUSB0) is kept by quastro refclock (socket
// /run/quastro/dev-ttyUSB0.sock)".
std::string KeptLine(int port, const std::string& device, const std::string& socket) {
  return "The receiver on " + ComName(port, device) + " is kept by quastro refclock (socket " +
         socket + ")";
}

// Waits for a key until `deadline`, reading the keeper's stream meanwhile:
// the key; "" at the deadline or as soon as the keeper said something new;
// Esc when no key can come; a termination request. It blocks in the one
// wait over the keys and the stream: a wake is a key, bytes from the keeper,
// the deadline or a termination request.
KeyOrEnd KeyOrNews(Platform& platform, KeeperClient& client, MonoTime deadline) {
  std::vector<StreamId> ready;
  for (;;) {
    // News is taken before the keys are looked at, so the caller sees the keeper's new state
    // first; a key pressed meanwhile is found by the next call.
    if (client.take()) return {};
    KeyOrEnd key = InKey(platform);
    // A key already waiting is returned even when the deadline has passed, since the deadline is
    // tested after it.
    if (key.terminated || !key.key.empty()) return key;
    // Without a keyboard nobody could leave the screen, and a wait without a deadline might not
    // end. The Esc made up here takes the callers out by their usual way.
    if (platform.terminal().keyboardEnded()) return {std::string(1, kEsc), false};
    if (platform.now() >= deadline) return {};
    std::vector<StreamId> streams;
    // Without a stream the wait goes on with the keys and the deadline alone.
    if (client.stream() != kNoStream) streams.push_back(client.stream());
    ready.clear();
    platform.waitForActivityOrStreams(deadline, kWakeOnKeys, streams, ready);
    // Asked right after the wait, so that a termination request goes before the news or the key
    // that the next turn would return.
    if (Terminating(platform)) return {{}, true};
  }
}

bool IsEsc(const std::string& key) { return key.size() == 1 && key[0] == kEsc; }

// The newest sample is the last in the list. Before the first one comes this is null, which the
// callers pass on to MemberText as it is. Fetch the pointer again after KeyOrNews, which may have
// taken in new samples.
const ObjectMembers* LatestSample(const KeeperClient& client) {
  return client.samples().empty() ? nullptr : &client.samples().back();
}

// ---- the main screen ---------------------------------------------------------

void DrawKeptMainScreen(UserTerminal& terminal, const Kept& kept) {
  // The banner was found intact before the keeper was looked for.
  Screen& s = terminal.screen();
  DrawMainScreen(s);
  // Output that is not interactive gets the one line saying who keeps the receiver, without
  // colours, positions or the table of values.
  if (!terminal.interactiveOutput()) {
    s.printLine(KeptLine(kept.port, kept.device, kept.client.socket()));
    return;
  }
  // Rows 1 and 2 on the left hold the banner's version and date, so the text starts below them.
  int row = 4;
  s.setColor(kBrightWhite, kBlue);
  for (const std::string& line : WrapWords(KeptLine(kept.port, kept.device, kept.client.socket()), kLeftWidth)) {
    s.locate(row++, 1);
    s.print(line);
  }
  const ObjectMembers* h = LatestSample(kept.client);
  const std::vector<std::string> lines = {
      "",
      "Keeper       = quastro " + kept.client.release(),
      "State        = " + MemberText(h, "state"),
      "TFOM / FFOM  = " + MemberText(h, "tfom") + " / " + MemberText(h, "ffom"),
      "Satellites   = " + MemberText(h, "satellites"),
      "Outputs valid= " + MemberText(h, "valid"),
      "Health read  = " + MemberText(h, "time"),
      "",
      kept.client.ended() ? "The keeper closed the connection."
                          : "No port opened: the keeper holds it.",
  };
  s.setColor(kGrey, kBlue);
  for (const std::string& line : lines) {
    // Row 18 is the frame's horizontal line. When a long device or socket name wraps over many
    // rows, the last lines of the list are dropped instead of being drawn over the frame and the
    // keys.
    if (row >= 18) break;
    s.locate(row++, 1);
    // Cut at the frame's column, so a long value cannot overwrite the vertical line.
    s.print(line.substr(0, kLeftWidth));
  }
  // F7 is a key of this menu only, so DrawMainScreen does not list it. It goes right of the F8
  // entry, which ends in column 34 of the same row.
  s.locate(19, 41);
  s.setColor(kBrightWhite, kBlue);
  s.print("Press F7");
  s.setColor(kGrey, kBlue);
  s.print("    Receiver Health");
  s.locate(1, 1);
}

// ---- F7: the health samples -------------------------------------------------

// A column of the samples' table: its heading, width and member.
struct Column {
  const char* heading;
  std::size_t width;
  const char* member;
};
// The widths add up to 78, within the 80 columns of the screen. A column made wider must leave the
// sum at 80 or less. TableRow relies on the time being the first column and on the first two being
// the ones that stand left.
constexpr Column kColumns[] = {
    {"Time UTC", 9, "time"},      {"State", 11, "state"},    {"TFOM", 4, "tfom"},
    {"FFOM", 5, "ffom"},          {"TI ns", 9, "ti_ns"},     {"EFC %", 8, "efc_percent"},
    {"Hold s", 8, "holdover_s"},  {"Pred us", 8, "predict_us"}, {"Sats", 5, "satellites"},
    {"Leap", 5, "leap"},          {"Valid", 6, "valid"},
};

// The first two columns stand left, the numbers right.
std::string Cell(std::string text, std::size_t width, bool left) {
  // A left column gives up its last place to a blank, because the next heading may fill its own
  // column: "TFOM" takes all 4 places and would otherwise touch the state. A number may use the
  // full width.
  text = text.substr(0, width - (left ? 1 : 0));
  const std::string pad(width - text.size(), ' ');
  return left ? text + pad : pad + text;
}

// Null asks for the row of headings. Both kinds of row go through the same cells, so headings and
// values line up.
std::string TableRow(const ObjectMembers* sample) {
  std::string row;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    std::string text = sample ? MemberText(sample, c.member) : c.heading;
    // The time of day of "2026-12-31T16:35:44Z"; the date is above the table.
    if (sample && i == 0 && text.size() == 20) text = text.substr(11, 8);
    row += Cell(text, c.width, i < 2);
  }
  return row;
}

// Centres the title in a row of 80 dashes. "Receiver Health" with its two blanks takes 17 places,
// leaving 31 dashes before it and 32 after. The title may have at most 78 characters; a longer one
// would make the unsigned subtraction wrap.
std::string Heading(const std::string& title) {
  std::string row(80, '-');
  const std::string middle = " " + title + " ";
  row.replace((row.size() - middle.size()) / 2, middle.size(), middle);
  return row;
}

// Draws the whole screen anew from what the client holds now. The ten values take rows 5 to 14,
// the table's heading row 16, and the samples the rows from 18 on.
void DrawHealth(Screen& s, const KeeperClient& client) {
  s.setColor(kGrey, kBlue);
  s.clear();
  s.locate(1, 1);
  s.print(Heading("Receiver Health"));
  const ObjectMembers* h = LatestSample(client);
  s.locate(3, 1);
  s.print(h ? "Latest sample of quastro refclock, read at " + MemberText(h, "time")
            : "No health sample from quastro refclock yet");
  const std::pair<const char*, std::string> values[] = {
      {"State", MemberText(h, "state")},
      {"Outputs valid", MemberText(h, "valid")},
      {"TFOM", MemberText(h, "tfom")},
      {"FFOM", MemberText(h, "ffom")},
      {"1PPS TI", MemberText(h, "ti_ns", " ns")},
      {"EFC", MemberText(h, "efc_percent", " %")},
      {"Holdover", MemberText(h, "holdover_s", " s")},
      {"Predicted uncertainty", MemberText(h, "predict_us", " us")},
      {"Satellites tracked", MemberText(h, "satellites")},
      {"Leap second", MemberText(h, "leap")},
  };
  int row = 5;
  for (const auto& [label, value] : values) {
    std::string line = label;
    // Pads the label so that the values line up; the longest, "Predicted uncertainty", has 21
    // characters.
    line.resize(24, ' ');
    s.locate(row++, 3);
    s.print(line + value);
  }
  s.locate(16, 1);
  s.print(Heading("Latest Samples, Newest First"));
  s.locate(17, 1);
  s.print(TableRow(nullptr));
  row = 18;
  const auto& samples = client.samples();
  // Goes backwards from the newest sample and stops one row early, since the last row belongs to
  // the Esc hint. Older samples that do not fit are left out.
  for (auto it = samples.rbegin(); it != samples.rend() && row < Screen::kRows; ++it) {
    s.locate(row++, 1);
    s.print(TableRow(&*it));
  }
  s.locate(Screen::kRows, 1);
  s.print(kPressEscToExit);
}

// Until Esc or the keeper's end (kEscPressed), or kTerminated.
Outcome ShowKeeperHealth(Platform& platform, KeeperClient& client) {
  for (;;) {
    DrawHealth(platform.terminal().screen(), client);
    // There is no deadline: the values stand still until the keeper says something, and news of
    // any sort or a key other than Esc draws the screen again.
    const KeyOrEnd key = KeyOrNews(platform, client, kForever);
    if (key.terminated) return Outcome::kTerminated;
    if (IsEsc(key.key) || client.ended()) return Outcome::kEscPressed;
  }
}

// ---- F8: the keeper's status page -------------------------------------------

// "Status page read 12 s ago by quastro refclock": the page's age as the
// keeper gave it, and the time since it came.
std::string AgeLine(Platform& platform, const KeeperClient& client) {
  // A page must have come already, because the pointer to it is followed unchecked. ShowKeeperPage
  // draws only after the count of pages has risen.
  const JsonValue* age = FindMember(*client.page(), "age_s");
  if (!age || age->kind != JsonValue::Kind::kNumber)
    return "Status page read by quastro refclock; any key but Esc asks again";
  const double since = std::chrono::duration<double>(platform.now() - client.pageAt()).count();
  // An age of 10 given by the keeper and 2.4 s since the page came make 12.4, shown as 12. A
  // negative sum is shown as 0.
  const long seconds = std::lround(std::max(0.0, ReadNumberPrefix(age->text) + since));
  return "Status page read " + std::to_string(seconds) +
         " s ago by quastro refclock; any key but Esc asks again";
}

void DrawKeeperPage(Platform& platform, const KeeperClient& client, bool highlightOn) {
  Screen& s = platform.terminal().screen();
  // The receiver's rows as the keeper read them, placed as F8 places them.
  const StatusRows rows = client.pageRows();
  StatusPage page = PlaceStatusPage(rows);
  // The age and the Esc hint replace what PlaceStatusPage put in these two rows. The row constants
  // count from 1, the page's index from 0.
  page[kStatusHoursRow - 1] = AgeLine(platform, client);
  page[kStatusHintRow - 1] = kPressEscToExit;
  s.setColor(kGrey, kBlue);
  s.clear();
  // The highlight is drawn only for a page with the usual number of rows; otherwise the places to
  // highlight might hold other text.
  DrawStatusPage(s, page, highlightOn && rows.size() == kUsualStatusRows);
}

// Until Esc or the keeper's end (kEscPressed), or kTerminated.
Outcome ShowKeeperPage(Platform& platform, KeeperClient& client) {
  Screen& s = platform.terminal().screen();
  s.setColor(kGrey, kBlue);
  s.clear();
  s.printLine();
  s.print(" Asking quastro refclock for the GPS Status");
  client.requestPage();
  MonoTime asked = platform.now();
  // Remembers how many pages came before, so that an older page is not taken for the answer; the
  // asking line stays until a newer one arrives.
  std::size_t drawn = client.pagesSeen();
  bool highlightOn = false;
  bool shown = false;
  MonoTime tick = asked + 1s;
  for (;;) {
    // Wakes at the nearer of two times: the next redraw of the age or the next request, five
    // seconds after the last one.
    const KeyOrEnd key = KeyOrNews(platform, client, std::min(tick, asked + kKeeperPageEvery));
    if (key.terminated) return Outcome::kTerminated;
    if (IsEsc(key.key) || client.ended()) return Outcome::kEscPressed;
    const MonoTime now = platform.now();
    // A key other than Esc asks at once and starts the five seconds again from now.
    if (!key.key.empty() || now >= asked + kKeeperPageEvery) {
      client.requestPage();
      asked = now;
    }
    if (client.pagesSeen() != drawn) {
      drawn = client.pagesSeen();
      // Flips with each new page but not with the redraws for the age, so a change of the
      // highlight shows that fresh values came.
      highlightOn = !highlightOn;
      shown = true;
      DrawKeeperPage(platform, client, highlightOn);
    } else if (shown && now >= tick) {
      DrawKeeperPage(platform, client, highlightOn);  // the age, a second on
    } else if (!shown && !client.error().empty()) {
      s.locate(4, 1);
      s.print("quastro refclock says: " + client.error());
    }
    // Counted from now and not from the old tick, so a late wake is followed by one redraw instead
    // of several to catch up.
    if (now >= tick) tick = now + 1s;
  }
}

// ---- F9: the clock from the keeper's seconds --------------------------------

// Until Esc or the keeper's end (kEscPressed), or kTerminated.
Outcome ShowKeeperClock(Platform& platform, KeeperClient& client, const SettingsFiles& settings) {
  Screen& s = platform.terminal().screen();
  const OffsetAnswer answer = AskUtcOffset(platform, settings, false);
  if (answer.terminated) return Outcome::kTerminated;
  const std::int16_t offset = answer.offset;
  s.setWidth(kClockColumns);
  DrawClockScreen(s);
  // Seconds received before the clock opened do not count as new; the first one drawn is the next
  // to come.
  std::size_t seen = client.timesSeen();
  const MonoTime start = platform.now();
  bool lost = false;
  for (;;) {
    // The half second bounds the wait, so silence is noticed even when the keeper sends nothing
    // that would end it.
    const KeyOrEnd key = KeyOrNews(platform, client, platform.now() + 500ms);
    if (key.terminated) return Outcome::kTerminated;
    if (IsEsc(key.key) || client.ended()) return Outcome::kEscPressed;
    // Until a second comes, silence is counted from the opening of the clock, so an old or absent
    // last second does not bring up the lost screen at once.
    const MonoTime lastSecond = std::max(start, client.latestTimeAt());
    const bool silent = platform.now() - lastSecond > kKeeperSilence ||
                        MemberText(client.latestTime(), "verdict") == "silent";
    if (silent) {
      if (!lost) {
        lost = true;
        s.setWidth(80);
        DrawLostScreen(s);
      }
      // `seen` is left as it was, so once the silence is over, a second that has come since the
      // last one drawn brings the clock back.
      continue;
    }
    // News other than a second, such as a health sample, and the half-second wakes end here
    // without drawing.
    if (client.timesSeen() == seen) continue;
    seen = client.timesSeen();
    if (lost) {
      lost = false;
      s.setWidth(kClockColumns);
      DrawClockScreen(s);
    }
    if (const auto second = client.latestSecond()) DrawClock(s, ClockTexts(*second, offset));
  }
}

// ---- F10 ---------------------------------------------------------------------

Outcome ShowKeeperHoldsClock(Platform& platform, const Kept& kept) {
  Screen& s = platform.terminal().screen();
  s.setColor(kGrey, kBlue);
  s.clear();
  s.locate(5, 1);
  for (const std::string& line : WrapWords(KeeperHoldsLine(kept.device), 79)) s.printLine(line);
  s.printLine();
  s.printLine("The computer's clock was not changed: quastro refclock feeds chrony, which keeps");
  s.printLine("it.");
  return PressAnyKey(platform);
}

// Until Esc (kEscPressed), or kTerminated.
Outcome RunKeptMenu(Session& session, const Kept& kept, const SettingsFiles& settings) {
  Platform& platform = session.platform;
  Screen& s = platform.terminal().screen();
  for (;;) {
    DrawKeptMainScreen(session.platform.terminal(), kept);
    std::string key;
    // The main screen follows the keeper's health as it comes.
    for (std::size_t health = kept.client.healthSeen(); key.empty();) {
      const KeyOrEnd next = KeyOrNews(platform, kept.client, kForever);
      if (next.terminated) return Outcome::kTerminated;
      key = next.key;
      if (key.empty() && kept.client.healthSeen() != health) break;
      if (key.empty() && kept.client.ended()) break;
    }
    if (IsEsc(key)) return Outcome::kEscPressed;
    // A function key is two characters, a zero and its code. An empty key, left by a redraw for
    // news, also goes back to the top here. After the keeper's end only Esc still acts, as the
    // other screens live on its stream.
    if (key.size() != 2 || key[0] != '\0' || kept.client.ended()) continue;
    Outcome shown = Outcome::kDone;
    switch (static_cast<unsigned char>(key[1])) {
      case kKeyF7:
        shown = ShowKeeperHealth(platform, kept.client);
        break;
      case kKeyF8:
        shown = ShowKeeperPage(platform, kept.client);
        break;
      case kKeyF9:
        shown = ShowKeeperClock(platform, kept.client, settings);
        // The clock changes the screen's width, and the menu is laid out for 80 columns. After a
        // termination request nothing more is drawn.
        if (shown != Outcome::kTerminated) s.setWidth(80);
        break;
      case kKeyF10:
        shown = ShowKeeperHoldsClock(platform, kept);
        break;
      case kKeyF1:
        s.setColor(kGrey, kBlack);
        s.clear();
        shown = ShowUsage(platform);
        break;
      default:
        break;
    }
    // Only termination leaves the menu from here; Esc in one of the screens comes back to it.
    if (shown == Outcome::kTerminated) return shown;
  }
}

// The ports the search would try, in its order.
std::vector<int> SearchedPorts(std::optional<int> forcedPort) {
  if (forcedPort) return {*forcedPort};
  return {1, 2};
}

}  // namespace

std::string KeeperHoldsLine(const std::string& device) {
  // Searching from position 0 matches "/dev/" at the very start only. A device path elsewhere goes
  // to EscapePath whole.
  const std::string below = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  return "The keeper holds the receiver: stop it with systemctl stop quastro-refclock@" +
         EscapePath(below) + ", or end the quastro refclock process";
}

std::optional<Outcome> RunKeptReceiver(Session& session, std::optional<int> forcedPort,
                                       const SettingsFiles& settings) {
  Platform& platform = session.platform;
  KeeperClient client(platform);
  for (int port : SearchedPorts(forcedPort)) {
    // The first keeper that answers is used: when COM1 has one, COM2 is not asked.
    const std::string device = DevicePath(session, port);
    if (!client.connect(KeeperSockets(platform.process(), device, session.devices.followEnvironment),
                        kKeeperAnswerWait))
      continue;
    return RunKeptMenu(session, Kept{port, device, client}, settings);
  }
  return std::nullopt;
}

bool RefuseKeptPort(Session& session, int port) {
  Platform& platform = session.platform;
  KeeperClient client(platform);
  const std::string device = DevicePath(session, port);
  // Only the port that would be reset is asked, not the others. Without an answer this returns
  // before anything is drawn, and the caller may go on.
  if (!client.connect(KeeperSockets(platform.process(), device, session.devices.followEnvironment),
                      kKeeperAnswerWait))
    return false;
  ShowFailure(platform.terminal().screen(),
              {KeptLine(port, device, client.socket()), KeeperHoldsLine(device),
               "Nothing was sent to the receiver."});
  return true;
}

}  // namespace quastro
