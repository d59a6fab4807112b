// SPDX-License-Identifier: BSD-2-Clause
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "link/channel.h"
#include "platform/failures.h"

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
  ASSERT_EQ(ParseSerialOptions("COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000", o), 0);
  EXPECT_EQ(o.port, 1);
  EXPECT_EQ(o.line.baud, 9600);
  EXPECT_EQ(o.line.frameText(), "8N1");
  EXPECT_TRUE(o.textMode);
  EXPECT_TRUE(o.lineFeedAfterCr);
  ASSERT_EQ(ParseSerialOptions("com2:19200,m,7,1, asc ,lf,Rb3000", o), 0);
  EXPECT_EQ(o.port, 2);
  EXPECT_EQ(o.line.frameText(), "7M1");
  ASSERT_EQ(ParseSerialOptions("COM2:1200,N,7,2,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000", o), 0);
  EXPECT_EQ(o.line.stopBits, 2);
  EXPECT_EQ(o.line.bitsPerCharacter(), 10);
  const char* refused[] = {
      "COM3:9600,N,8,1",      "COM1:9601,N,8,1",     "COM1:9600,X,8,1",
      "COM1:9600,E,8,1",      "COM1:9600,N,9,1",     "COM1:9600,N,8,3",
      "COM1:9600,N,8,1,BOGUS", "COM1:9600",           "LPT1:9600,N,8,1", "",
  };
  for (const char* text : refused) EXPECT_NE(ParseSerialOptions(text, o), 0) << text;
  // The speeds at the ends of the range an option string may name, and the
  // line speeds it may not.
  constexpr int kRefused = failure::kBadFileName;
  const std::pair<long, int> speeds[] = {
      {75, 0},         {110, 0},        {1800, 0},        {115200, 0},       {50, kRefused},
      {134, kRefused}, {200, kRefused}, {230400, kRefused}, {4000000, kRefused},
  };
  for (auto [baud, expected] : speeds) {
    std::string text = "COM1:" + std::to_string(baud) + ",N,8,1";
    EXPECT_EQ(ParseSerialOptions(text, o), expected) << text;
    if (expected == 0) {
      EXPECT_EQ(o.line.baud, baud);
    }
  }
}

}  // namespace
}  // namespace quastro
