// SPDX-License-Identifier: BSD-2-Clause
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "link/channel.h"

namespace quastro {
namespace {

TEST(Text, TrimRemovesBlanksOnly) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\tx\r\n"), "\tx\r\n");
  EXPECT_EQ(Trim("    "), "");
}

TEST(Text, NumberReadingAsTheOlderPlatformDid) {
  const std::pair<const char*, double> cases[] = {
      {"", 0},         {"abc", 0},     {" \t\n 12x", 12}, {"-5 ", -5},   {"+3", 3},
      {"4.5", 4.5},    {"1.5e1", 15},  {"2D2", 200},      {"1e", 1},     {".5", 0.5},
      {"-", 0},        {"7.", 7},      {"1,2", 1},        {"9600 ", 9600},
  };
  for (auto [text, value] : cases) EXPECT_DOUBLE_EQ(ReadNumberPrefix(text), value) << text;
}

TEST(Text, NumbersForProgramsInTheShortestFormThatReadsBack) {
  // A value and ten to the power it is moved by: what a series of another
  // unit is written as, and what that text reads back as.
  struct Case {
    double value;
    int exponent;
    const char* written;
  };
  const Case cases[] = {
      {1.6, -6, "1.6e-06"},        // 1.6 us in seconds; 1.6 / 1e6 is 1.6000000000000001e-06
      {1.4, -9, "1.4e-09"},        // 1.4 ns
      {5, -9, "5e-09"},
      {26.337, -2, "0.26337"},     // per cent as a ratio
      {-0.000123, 6, "-123"},      // chrony's offset in microseconds; * 1e6 is -123.00000000000001
      {-0.000167, 6, "-167"},
      {0.1, 1, "1"},
      {1798734944, 0, "1798734944"},
      {0.1 + 0.2, 0, "0.30000000000000004"},  // a sum's own digits, none lost
      {-0.0, 3, "-0"},
      {1e300, 100, "inf"},         // beyond a double: the product's infinity, not written
      {1e-300, -100, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " moved by " + std::to_string(c.exponent));
    const double moved = ShiftDecimal(c.value, c.exponent);
    const std::string written = ShortestNumber(moved);
    if (std::string(c.written) == "inf") {
      EXPECT_TRUE(std::isinf(moved));
      EXPECT_EQ(written, "");
      continue;
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(std::stod(written), moved);
  }
  EXPECT_EQ(ShortestNumber(std::nan("")), "");
  EXPECT_EQ(ShortestNumber(-INFINITY), "");
  EXPECT_TRUE(std::isnan(ShiftDecimal(std::nan(""), -6)));
}

TEST(Text, Int16ReadingRoundsHalfToEvenAndRefusesOverflow) {
  const std::pair<const char*, int> cases[] = {
      {"4.5", 4}, {"5.5", 6}, {"-4.6", -5}, {"0.5", 0}, {"1.5", 2}, {"-32768", -32768},
      {"32767", 32767},
  };
  for (auto [text, value] : cases) EXPECT_EQ(ReadInt16(text), value) << text;
  EXPECT_FALSE(ReadInt16("32768"));
  EXPECT_FALSE(ReadInt16("-40000"));
  EXPECT_FALSE(ReadInt16("1e10"));
}

TEST(Channel, LineEndsAndLineFeedsAfterCarriageReturns) {
  SerialOptions withLf;
  withLf.lineFeedAfterCr = true;
  SerialOptions plain;
  EXPECT_EQ(EncodeLine("*cls", withLf), "*cls\r\n");
  EXPECT_EQ(EncodeLine(":syst:stat?\r", withLf), ":syst:stat?\r\n\r\n");
  EXPECT_EQ(EncodeLine("\r", withLf), "\r\n\r\n");
  EXPECT_EQ(EncodeLine("a\r\nb", withLf), "a\r\nb\r\n");
  EXPECT_EQ(EncodeLine("*cls", plain), "*cls\r\n");
}

TEST(Channel, OptionStringsParseOrAreRefused) {
  SerialOptions o;
  ASSERT_FALSE(ParseSerialOptions("COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000", o).failed());
  EXPECT_EQ(o.port, 1);
  EXPECT_EQ(o.line.baud, 9600);
  EXPECT_EQ(o.line.frameText(), "8N1");
  EXPECT_TRUE(o.textMode);
  EXPECT_TRUE(o.lineFeedAfterCr);
  ASSERT_FALSE(ParseSerialOptions("com2:19200,m,7,1, asc ,lf,Rb3000", o).failed());
  EXPECT_EQ(o.port, 2);
  EXPECT_EQ(o.line.frameText(), "7M1");
  ASSERT_FALSE(ParseSerialOptions("COM2:1200,N,7,2,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000", o).failed());
  EXPECT_EQ(o.line.stopBits, 2);
  EXPECT_EQ(o.line.bitsPerCharacter(), 10);
  const char* refused[] = {
      "COM3:9600,N,8,1",      "COM1:9601,N,8,1",     "COM1:9600,X,8,1",
      "COM1:9600,E,8,1",      "COM1:9600,N,9,1",     "COM1:9600,N,8,3",
      "COM1:9600,N,8,1,BOGUS", "COM1:9600",           "LPT1:9600,N,8,1", "",
  };
  for (const char* text : refused) EXPECT_TRUE(ParseSerialOptions(text, o).failed()) << text;
  // The speeds at the ends of the range an option string may name, and the
  // line speeds it may not.
  constexpr ErrorKind kTaken = ErrorKind::kNone;
  constexpr ErrorKind kRefused = ErrorKind::kBadSettings;
  const std::pair<long, ErrorKind> speeds[] = {
      {75, kTaken},    {110, kTaken},   {1800, kTaken},     {115200, kTaken},  {50, kRefused},
      {134, kRefused}, {200, kRefused}, {230400, kRefused}, {4000000, kRefused},
  };
  for (auto [baud, expected] : speeds) {
    std::string text = "COM1:" + std::to_string(baud) + ",N,8,1";
    EXPECT_EQ(ParseSerialOptions(text, o).kind, expected) << text;
    if (expected == kTaken) {
      EXPECT_EQ(o.line.baud, baud);
    }
  }
}

}  // namespace
}  // namespace quastro
