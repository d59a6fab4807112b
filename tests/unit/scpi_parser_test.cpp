// SPDX-License-Identifier: BSD-2-Clause
// The receiver model's reading of a command line, apart from the model.
#include "sim/scpi_parser.h"

#include <gtest/gtest.h>

#include "sim/text.h"

namespace quastro::sim {
namespace {

// Each node is judged alone: it must be the pattern's capitals or the whole word, in either case,
// so "ptim:tzone" passes while "ptim:tzo" and "ptim:tzonee" fail. The number of nodes must agree
// too. A leading colon is optional in the pattern but refused in the header, since ParseScpiLine
// has already taken one off.
TEST(ScpiParser, HeaderMatchesShortAndLongFormsNodeByNode) {
  const struct {
    const char* header;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"ptim:tzon", ":PTIMe:TZONe", true},
      {"PTIME:TZONE", ":PTIMe:TZONe", true},
      {"ptim:tzone", "PTIMe:TZONe", true},
      {"syst:comm:ser:sbit", ":SYSTem:COMMunicate:SERial:SBITs", true},
      {"*idn", "*IDN", true},
      {"ptim:tzo", ":PTIMe:TZONe", false},
      {"ptim:tzonee", ":PTIMe:TZONe", false},
      {"ptim", ":PTIMe:TZONe", false},
      {"ptim:tzon:x", ":PTIMe:TZONe", false},
      {":ptim:tzon", ":PTIMe:TZONe", false},  // a second leading colon
      {"ptim::tzon", ":PTIMe:TZONe", false},
      {"idn", "*IDN", false},
      {"*idn:x", "*IDN", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HeaderMatches(c.header, c.pattern), c.matches) << c.header << " ~ " << c.pattern;
}

TEST(ScpiParser, LineSplitsIntoHeaderQueryAndParameters) {
  const struct {
    const char* text;
    const char* header;
    bool query;
    // No text after the header gives an empty list, but each comma divides: "*cls ," yields two
    // empty parameters and "a ,,b" yields three, the first two empty.
    std::vector<std::string> parameters;
  } cases[] = {
      {":PTIM:TZON -9 , -30", "PTIM:TZON", false, {"-9", "-30"}},
      {"  *idn?  ", "*idn", true, {}},
      {":syst:err? x", "syst:err", true, {"x"}},
      {"ptim:tcod:cont\t1,", "ptim:tcod:cont", false, {"1", ""}},
      {"*cls ,", "*cls", false, {"", ""}},
      {"a ,,b", "a", false, {"", "", "b"}},
  };
  for (const auto& c : cases) {
    ScpiLine line;
    ASSERT_TRUE(ParseScpiLine(c.text, line)) << c.text;
    EXPECT_EQ(line.header, c.header) << c.text;
    EXPECT_EQ(line.query, c.query) << c.text;
    EXPECT_EQ(line.parameters, c.parameters) << c.text;
  }
  // Once blanks, one colon and the question mark are taken away, no header is left, and the parser
  // reports that by returning false.
  for (const char* empty : {"", "   ", ":", "?", ":?", " \t "}) {
    ScpiLine line;
    EXPECT_FALSE(ParseScpiLine(empty, line)) << '"' << empty << '"';
  }
}

TEST(ScpiParser, NumbersBooleansAndSignedReplies) {
  const std::pair<const char*, long> numbers[] = {
      {"9600", 9600}, {"+5", 5}, {"-5", -5}, {" 7 ", 7}, {"0", 0}};
  for (auto [text, value] : numbers) {
    long got = 0;
    EXPECT_TRUE(ParseInteger(text, got)) << text;
    EXPECT_EQ(got, value) << text;
  }
  for (const char* bad : {"", "+", "+-5", "5x", "x", "1.5", "++1"}) {
    long got = 0;
    EXPECT_FALSE(ParseInteger(bad, got)) << bad;
  }
  const std::pair<const char*, bool> booleans[] = {
      {"1", true}, {"on", true}, {"ON", true}, {"0", false}, {"Off", false}};
  for (auto [text, value] : booleans) {
    // Starting from the opposite value catches a parser that returns true without storing its
    // result.
    bool got = !value;
    EXPECT_TRUE(ParseBoolean(text, got)) << text;
    EXPECT_EQ(got, value) << text;
  }
  for (const char* bad : {"", "2", "yes", "o"}) {
    bool got = false;
    EXPECT_FALSE(ParseBoolean(bad, got)) << bad;
  }
  EXPECT_EQ(Signed(9600), "+9600");
  // Zero carries a plus sign as well.
  EXPECT_EQ(Signed(0), "+0");
  EXPECT_EQ(Signed(-5), "-5");
  // A byte above ASCII must pass through unchanged, whatever the locale.
  EXPECT_EQ(ToUpper("even\xe9"), "EVEN\xe9");
  EXPECT_EQ(TrimBlanks(" \tx y\t "), "x y");
}

}  // namespace
}  // namespace quastro::sim
