// SPDX-License-Identifier: BSD-2-Clause
#include "help/usage.h"

#include <string>

namespace quastro {

namespace {

// A row only points to its text, so whoever builds it must keep the characters alive until
// WriteRows returns.
struct UsageRow {
  bool heading;  // 15 on 0; otherwise 7 on 0
  const char* text;
};

// The colour is set anew for each row and stays as the last row had it. Both pages end on a plain
// row, so they leave grey on black behind them.
void WriteRows(Screen& s, const std::initializer_list<UsageRow>& rows) {
  for (const UsageRow& row : rows) {
    s.setColor(row.heading ? kBrightWhite : kGrey, kBlack);
    s.printLine(row.text);
  }
}

// Takes the program's name from kProgramName, so the usage lines follow it if it changes. The
// spaces around the name must come from `before` and `after`; none are added here.
std::string Example(const char* before, const char* after) {
  return std::string(before) + kProgramName + after;
}

}  // namespace

Outcome ShowUsage(Platform& platform) {
  Screen& s = platform.terminal().screen();

  // Page 1. Its first two rows keep the colours the caller left.
  s.clear();
  // These rows bypass WriteRows because it would set a colour; the first one it sets is for the
  // heading that follows.
  s.printLine("Command Line Usage (Page 1 of 2):");
  s.printLine();
  // These strings own the characters that the rows below point to through c_str(), and they live
  // until the function returns.
  const std::string forcePort = Example("      ", " port{n 1|2}");
  const std::string forcePort2 = Example("      ", " port2");
  const std::string autoset =
      Example("      ", " autoset {port 1|2} {Baud Rate (Usually = 9600)}");
  const std::string autosetExample = Example("      ", " autoset 1 9600");
  WriteRows(s, {
                   {true, "  To Force operation on a specified COM port:"},
                   {false, forcePort.c_str()},
                   {false, ""},
                   {false, "      Example of forcing to port 2:"},
                   {false, forcePort2.c_str()},
                   {false, ""},
                   {true, "  To set the clock via the command line and exit:"},
                   {false, autoset.c_str()},
                   {false, ""},
                   {false, "      Where Baud Rate Can Be:  19200"},
                   {false, "                                9600"},
                   {false, "                                4800"},
                   {false, "                                2400"},
                   {false, "                                1200"},
                   {false, ""},
                   {false, "      Example of operation on port 1 and 9600 baud:"},
                   {false, autosetExample.c_str()},
                   {false, ""},
                   {false, "  NOTE:"},
                   {false, "      The GPS must be pre-configured to the specified baud rate."},
                   {false, "      The default rate is 9600."},
               });
  // A termination request returns at once: page 2 is not drawn and page 1 is not cleared.
  if (PressAnyKey(platform) == Outcome::kTerminated) return Outcome::kTerminated;

  // Page 2.
  s.setColor(kGrey, kBlack);
  // The colours are set before the clear, here and at the end, so that the emptied screen takes
  // them.
  s.clear();
  const std::string reset = Example("      ", " gps2defaults {port 1|2}");
  const std::string resetExample = Example("      ", " gps2defaults 1");
  // Unlike page 1, the title goes through WriteRows as a plain row, so it is grey whatever the
  // caller's colours were.
  WriteRows(s, {
                   {false, "Command Line Usage (Page 2 of 2):"},
                   {false, ""},
                   {true, " Setting the GPS to the Factory default values:"},
                   {false, ""},
                   {false, "   This utility allows the GPS to be returned to the"},
                   {false, "   factory default communications parameters.  This"},
                   {false, "   is particularly useful when the GPS is in an"},
                   {false, "   unknown state, making it impossible to communicate"},
                   {false, "   with it.  This routine will generally \"recover\""},
                   {false, "   a \"lost\" GPS."},
                   {false, ""},
                   {false, "   This is a command line utility only.  To use it, you"},
                   {false, "   must know the COM port the GPS is connected to"},
                   {false, "   on your computer.  Usage is as follows:"},
                   {false, ""},
                   {false, reset.c_str()},
                   {false, ""},
                   {false, "      Example resetting using COM1:"},
                   {false, resetExample.c_str()},
               });
  // On termination the final clear is skipped too, so kTerminated leaves page 2 showing while
  // kDone leaves an empty screen.
  if (PressAnyKey(platform) == Outcome::kTerminated) return Outcome::kTerminated;

  s.setColor(kGrey, kBlack);
  s.clear();
  return Outcome::kDone;
}

}  // namespace quastro
