// SPDX-License-Identifier: BSD-2-Clause
#include "time/time_code_forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace quastro {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

sys_days Day(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

sys_seconds At(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return Day(y, m, d) + std::chrono::hours{hh} + std::chrono::minutes{mm} +
         std::chrono::seconds{ss};
}

// `body` with its checksum after it, for the hostile cases: the published
// lines below show that it is taken this way.
std::string Signed(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char cc[3];
  std::snprintf(cc, sizeof cc, "%02X", sum % 256);
  return body + cc;
}

// A 17-position code from the values of its positions.
std::string Positions(std::initializer_list<int> values) {
  std::string code;
  for (int v : values) code += static_cast<char>(v);
  return code;
}

const char* FormName(CodeForm form) {
  switch (form) {
    case CodeForm::kPositions:
      return "positions";
    case CodeForm::kT2:
      return "T2";
    case CodeForm::kT1:
      return "T1";
    case CodeForm::kNone:
      break;
  }
  return "none";
}

// Lines as the receivers sent them, and the seconds they name (the T2
// lines in a receiver whose zone is UTC).
TEST(TimeCodeForms, PublishedLinesNameTheirSeconds) {
  struct Case {
    const char* line;
    CodeForm form;
    int tfom, ffom;
    sys_seconds named;
  };
  // The T1 line: 0x3337DCA7 = 859298983 GPS seconds = 9945 days and 50983 s
  // after 1980-01-06, which is 2007-03-30 14:09:43 GPS; GPS was 14 s ahead
  // of UTC from 2006 to 2008.
  const Case cases[] = {
      {"T2199505112055233000049", CodeForm::kT2, 3, 0, At(1995, 5, 11, 20, 55, 23)},
      {"T220060105075143300003B", CodeForm::kT2, 3, 0, At(2006, 1, 5, 7, 51, 43)},
      {"T2200702042004323100034", CodeForm::kT2, 3, 1, At(2007, 2, 4, 20, 4, 32)},
      {"T1#H3337DCA732000B4", CodeForm::kT1, 3, 2, At(2007, 3, 30, 14, 9, 29)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RecognisedCode code = RecogniseTimeCode(c.line);
    EXPECT_STREQ(FormName(code.form), FormName(c.form));
    EXPECT_EQ(code.text, c.line);
    EXPECT_TRUE(code.checksumOk);
    EXPECT_TRUE(code.wellFormed);
    ASSERT_TRUE(code.flags);
    EXPECT_EQ(code.flags->tfom, c.tfom);
    EXPECT_EQ(code.flags->ffom, c.ffom);
    EXPECT_EQ(code.flags->leap, '0');
    EXPECT_FALSE(code.flags->serviceRequest);
    EXPECT_TRUE(code.flags->valid);
    const std::optional<sys_seconds> named =
        c.form == CodeForm::kT2 ? T2NamedSecond(code, 0, 0) : T1NamedSecond(code, 14);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, c.named);
  }
  const RecognisedCode t1 = RecogniseTimeCode("T1#H3337DCA732000B4");
  EXPECT_EQ(t1.gpsSeconds, 0x3337DCA7u);
  const RecognisedCode t2 = RecogniseTimeCode("T2199505112055233000049");
  EXPECT_EQ(t2.year, 1995);
  EXPECT_EQ(t2.month, 5);
  EXPECT_EQ(t2.day, 11);
  EXPECT_EQ(t2.hour, 20);
  EXPECT_EQ(t2.minute, 55);
  EXPECT_EQ(t2.second, 23);
}

TEST(TimeCodeForms, Recognition) {
  struct Case {
    const char* label;
    std::string line;
    CodeForm form;
    std::string text;
    bool checksumOk;
    bool wellFormed;
    bool flags;
  };
  const std::string t2 = "T220060105075143300003B";
  const std::string positions = Positions({2, 1, 0, 0, 1, 0, 3, 3, 0, 1, 0, 1, 3, 0, 0, 0, 0});
  const Case cases[] = {
      // The checksum.
      {"lower-case checksum", "T220060105075143300003b", CodeForm::kT2, "T220060105075143300003b",
       true, true, true},
      {"checksum one off", "T220060105075143300003C", CodeForm::kT2, "T220060105075143300003C",
       false, true, true},
      {"a digit changed under the old checksum", "T2199505112055243000049", CodeForm::kT2,
       "T2199505112055243000049", false, true, true},
      {"a flag changed under the old checksum", "T2200702042004323000034", CodeForm::kT2,
       "T2200702042004323000034", false, true, true},
      {"checksum of the code without its prefix", "T22006010507514330000B5", CodeForm::kT2,
       "T22006010507514330000B5", false, true, true},
      {"checksum not hex", "T22006010507514330000XY", CodeForm::kT2, "T22006010507514330000XY",
       false, false, true},
      {"T1 checksum one off", "T1#H3337DCA732000B5", CodeForm::kT1, "T1#H3337DCA732000B5", false,
       true, true},
      // Fields of the wrong kind under a checksum that matches.
      {"letter O for a zero in the date", Signed("T21995O51120552330000"), CodeForm::kT2,
       Signed("T21995O51120552330000"), true, false, true},
      {"blank inside the time", Signed("T219950511 0552330000"), CodeForm::kT2,
       Signed("T219950511 0552330000"), true, false, true},
      {"FFOM 4", Signed("T21995051120552334000"), CodeForm::kT2, Signed("T21995051120552334000"),
       true, false, false},
      {"TFOM not a digit", Signed("T219950511205523A0000"), CodeForm::kT2,
       Signed("T219950511205523A0000"), true, false, false},
      {"leap flag 'x'", Signed("T21995051120552330x00"), CodeForm::kT2,
       Signed("T21995051120552330x00"), true, false, false},
      {"service request 2", Signed("T21995051120552330020"), CodeForm::kT2,
       Signed("T21995051120552330020"), true, false, false},
      {"validity 2", Signed("T21995051120552330002"), CodeForm::kT2,
       Signed("T21995051120552330002"), true, false, false},
      {"T1 with 'G' in its seconds", Signed("T1#H3337DCG732000"), CodeForm::kT1,
       Signed("T1#H3337DCG732000"), true, false, true},
      {"T1 in lower-case hex", Signed("T1#H3337dca732000"), CodeForm::kT1,
       Signed("T1#H3337dca732000"), true, true, true},
      // Lengths: recognised by length first.
      {"T2 one character short", t2.substr(1), CodeForm::kNone, t2.substr(1), false, false, false},
      {"T2 one character long", t2 + "0", CodeForm::kNone, t2 + "0", false, false, false},
      {"T1 one character short", "T1#H3337DCA732000B", CodeForm::kNone, "T1#H3337DCA732000B", false,
       false, false},
      {"T1 without its H", "T1#3337DCA732000B4", CodeForm::kNone, "T1#3337DCA732000B4", false,
       false, false},
      {"19 characters after T2", "T2199505112055233B4", CodeForm::kNone, "T2199505112055233B4",
       false, false, false},
      {"17 bytes that begin T2 are positions, not well formed", "T2199505112055233",
       CodeForm::kPositions, "T2199505112055233", true, false, false},
      {"a positions code", positions, CodeForm::kPositions, positions, true, true, false},
      {"a positions code with a byte 10 in position 13",
       Positions({2, 1, 0, 0, 1, 0, 3, 3, 0, 1, 0, 1, 10, 0, 0, 0, 0}), CodeForm::kPositions,
       Positions({2, 1, 0, 0, 1, 0, 3, 3, 0, 1, 0, 1, 10, 0, 0, 0, 0}), true, false, false},
      {"indicators are not looked at",
       Positions({2, 1, 0, 0, 1, 0, 3, 3, 0, 1, 0, 1, 3, 99, 99, 99, 99}), CodeForm::kPositions,
       Positions({2, 1, 0, 0, 1, 0, 3, 3, 0, 1, 0, 1, 3, 99, 99, 99, 99}), true, true, false},
      {"empty line", "", CodeForm::kNone, "", false, false, false},
      {"a reply of another kind", "HEWLETT-PACKARD,58503A,3710A01056,3704-C", CodeForm::kNone,
       "HEWLETT-PACKARD,58503A,3710A01056,3704-C", false, false, false},
      // Prompts and blanks at the head, blanks at the end.
      {"after the prompt", "scpi > " + t2, CodeForm::kT2, t2, true, true, true},
      {"after an error prompt and the prompt", "E-113> scpi > " + t2, CodeForm::kT2, t2, true, true,
       true},
      {"after several prompts and blanks", "  E-113> E-102>  scpi > scpi >   " + t2 + "  ",
       CodeForm::kT2, t2, true, true, true},
      {"T1 after the error prompt", "E-113> T1#H3337DCA732000B4", CodeForm::kT1,
       "T1#H3337DCA732000B4", true, true, true},
      {"a positions code after the prompt", "scpi > " + positions, CodeForm::kPositions, positions,
       true, true, false},
      {"prompt without its blank is not a prompt", "scpi >" + t2, CodeForm::kNone, "scpi >" + t2,
       false, false, false},
      {"error prompt without digits is not a prompt", "E-> " + t2, CodeForm::kNone, "E-> " + t2,
       false, false, false},
      {"a prompt alone", "scpi > ", CodeForm::kNone, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RecognisedCode code = RecogniseTimeCode(c.line);
    EXPECT_STREQ(FormName(code.form), FormName(c.form));
    EXPECT_EQ(code.text, c.text);
    EXPECT_EQ(code.checksumOk, c.checksumOk);
    EXPECT_EQ(code.wellFormed, c.wellFormed);
    EXPECT_EQ(code.flags.has_value(), c.flags);
  }
}

TEST(TimeCodeForms, FlagCharacters) {
  struct Case {
    const char* flags;
    int tfom, ffom;
    char leap;
    bool serviceRequest, valid;
  };
  const Case cases[] = {
      {"00000", 0, 0, '0', false, true},
      {"93+11", 9, 3, '+', true, false},
      {"51-00", 5, 1, '-', false, true},
      {"72001", 7, 2, '0', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    for (const std::string& body :
         {"T2" + std::string("20070204200432") + c.flags, "T1#H3337DCA7" + std::string(c.flags)}) {
      const RecognisedCode code = RecogniseTimeCode(Signed(body));
      ASSERT_TRUE(code.flags);
      EXPECT_EQ(code.flags->tfom, c.tfom);
      EXPECT_EQ(code.flags->ffom, c.ffom);
      EXPECT_EQ(code.flags->leap, c.leap);
      EXPECT_EQ(code.flags->serviceRequest, c.serviceRequest);
      EXPECT_EQ(code.flags->valid, c.valid);
    }
  }
}

TEST(TimeCodeForms, StripPrompts) {
  const std::pair<const char*, const char*> cases[] = {
      {"scpi > T2", "T2"},          {"E-113> scpi > T2", "T2"},
      {"E-1> E-22222> T2", "T2"},   {"   scpi >  E-113>  T2 ", "T2 "},
      {"scpi >", "scpi >"},         {"E-113>", "E-113>"},
      {"E-11x> T2", "E-11x> T2"},   {"e-113> T2", "e-113> T2"},
      {"T2 scpi > ", "T2 scpi > "}, {"", ""},
  };
  for (const auto& [line, rest] : cases) EXPECT_EQ(StripPrompts(line), rest) << line;
}

TEST(TimeCodeForms, T2NamedSecond) {
  struct Case {
    const char* label;
    const char* dateTime;  // YYYYMMDDhhmmss
    int zoneHours, zoneMinutes;
    std::optional<sys_seconds> named;
  };
  const Case cases[] = {
      {"zone one hour east", "19950511205523", 1, 0, At(1995, 5, 11, 19, 55, 23)},
      {"zone five and a half hours west", "20060105075143", -5, -30, At(2006, 1, 5, 13, 21, 43)},
      {"zone east takes UTC into the year before", "20070101003000", 1, 0,
       At(2006, 12, 31, 23, 30, 0)},
      {"29 February of a leap year", "20080229120000", 0, 0, At(2008, 2, 29, 12, 0, 0)},
      {"29 February 2000", "20000229120000", 0, 0, At(2000, 2, 29, 12, 0, 0)},
      {"31 December at 23:59:59", "20261231235959", 0, 0, At(2026, 12, 31, 23, 59, 59)},
      {"29 February of a common year", "20070229120000", 0, 0, std::nullopt},
      {"29 February 2100", "21000229120000", 0, 0, std::nullopt},
      {"day 32", "20060132075143", 0, 0, std::nullopt},
      {"31 April", "20060431075143", 0, 0, std::nullopt},
      {"day 0", "20060100075143", 0, 0, std::nullopt},
      {"month 0", "20060005075143", 0, 0, std::nullopt},
      {"month 13", "20061305075143", 0, 0, std::nullopt},
      {"hour 24", "20060105240000", 0, 0, std::nullopt},
      {"minute 60", "20060105236000", 0, 0, std::nullopt},
      {"second 60 (a leap second)", "20051231235960", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RecognisedCode code = RecogniseTimeCode(Signed("T2" + std::string(c.dateTime) + "30000"));
    ASSERT_EQ(code.form, CodeForm::kT2);
    EXPECT_TRUE(code.checksumOk);
    EXPECT_TRUE(code.wellFormed);  // a day or an hour out of range is still made of digits
    EXPECT_EQ(T2NamedSecond(code, c.zoneHours, c.zoneMinutes), c.named);
  }
  // Only a well-formed T2 code names a T2 second.
  EXPECT_FALSE(T2NamedSecond(RecogniseTimeCode(Signed("T21995O51120552330000")), 0, 0));
  EXPECT_FALSE(T2NamedSecond(RecogniseTimeCode("T1#H3337DCA732000B4"), 0, 0));
}

TEST(TimeCodeForms, T1NamedSecond) {
  struct Case {
    const char* label;
    std::string body;
    int gpsUtcSeconds;
    std::optional<sys_seconds> named;
  };
  const Case cases[] = {
      {"the epoch", "T1#H0000000030000", 0, At(1980, 1, 6, 0, 0, 0)},
      {"18 s ahead of UTC", "T1#H0000001230000", 18, At(1980, 1, 6, 0, 0, 0)},
      {"the largest count", "T1#HFFFFFFFF30000", 0, At(2116, 2, 12, 6, 28, 15)},
      {"not well formed", "T1#H3337DCZ730000", 14, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(T1NamedSecond(RecogniseTimeCode(Signed(c.body)), c.gpsUtcSeconds), c.named);
  }
  EXPECT_FALSE(T1NamedSecond(RecogniseTimeCode("T2199505112055233000049"), 0));
}

TEST(TimeCodeForms, PositionsNameRealInstant) {
  struct Case {
    const char* label;
    std::string code;
    bool real;
  };
  // Year, day of the year, hours, minutes, seconds, leap seconds, and the
  // four positions after them.
  const auto code = [](int yy, int ddd, int hh, int mm, int ss) {
    return Positions({yy / 10, yy % 10, ddd / 100, ddd / 10 % 10, ddd % 10, hh / 10, hh % 10,
                      mm / 10, mm % 10, ss / 10, ss % 10, 1, 3, 0, 0, 0, 0});
  };
  const Case cases[] = {
      {"an ordinary second", code(2, 100, 10, 30, 15), true},
      {"day 1 at 00:00:00", code(2, 1, 0, 0, 0), true},
      {"day 000", code(2, 0, 10, 0, 0), false},
      {"day 365 of a common year", code(2, 365, 23, 59, 59), true},
      {"day 366 of a common year", code(2, 366, 12, 0, 0), false},
      {"day 366 of a leap year", code(4, 366, 12, 0, 0), true},
      {"day 366 of 2000", code(0, 366, 12, 0, 0), true},
      {"day 367 of a leap year", code(4, 367, 12, 0, 0), false},
      {"hours 24", code(2, 100, 24, 0, 0), false},
      {"minutes 60", code(2, 100, 10, 60, 0), false},
      {"seconds 60", code(2, 100, 10, 0, 60), false},
      {"a byte 10 in position 3", Positions({0, 2, 10, 0, 0, 1, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0}),
       false},
      {"a byte 10 in position 12", Positions({0, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 10, 3, 0, 0, 0, 0}),
       false},
      {"a byte 10 in an indicator", Positions({0, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 3, 10, 0, 0, 0}),
       true},
      {"printable digits", "02100100000013000", false},
      {"16 bytes", code(2, 100, 10, 30, 15).substr(1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(PositionsNameRealInstant(c.code), c.real) << c.label;
}

TEST(TimeCodeForms, CheckRollover) {
  struct Case {
    const char* label;
    sys_seconds named;
    DateCheck check;
    sys_seconds instant;
  };
  const sys_days pivot = Day(2026, 12, 1);
  const sys_seconds start{pivot};
  const std::chrono::seconds second{1};
  const Case cases[] = {
      {"one period back", At(2007, 5, 17, 12, 0, 0), DateCheck::kCorrected,
       At(2026, 12, 31, 12, 0, 0)},
      {"a second before the pivot", start - second, DateCheck::kCorrected,
       start - second + kRolloverPeriod},
      {"exactly one period before the pivot", start - kRolloverPeriod, DateCheck::kCorrected,
       start},
      {"a second more than one period back", start - kRolloverPeriod - second, DateCheck::kRefused,
       start - kRolloverPeriod - second},
      {"two periods back", At(1987, 10, 1, 12, 0, 0), DateCheck::kRefused,
       At(1987, 10, 1, 12, 0, 0)},
      {"exactly the pivot", start, DateCheck::kAsIs, start},
      {"after the pivot", At(2027, 3, 1, 8, 0, 0), DateCheck::kAsIs, At(2027, 3, 1, 8, 0, 0)},
      {"exactly one period after the pivot", start + kRolloverPeriod, DateCheck::kAsIs,
       start + kRolloverPeriod},
      {"a second more than one period after", start + kRolloverPeriod + second, DateCheck::kRefused,
       start + kRolloverPeriod + second},
      {"2087", At(2087, 6, 1, 0, 0, 0), DateCheck::kRefused, At(2087, 6, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RolloverResult r = CheckRollover(c.named, pivot);
    EXPECT_EQ(r.check, c.check);
    EXPECT_EQ(r.instant, c.instant);
  }
}

// Dates that receivers have reported after a rollover, and the dates they
// were seen on.
TEST(TimeCodeForms, ReportedRolloversAreCorrectedToTheDayTheyWereSeen) {
  const std::pair<sys_days, sys_days> seen[] = {
      {Day(1992, 5, 11), Day(2011, 12, 26)},
      {Day(1993, 12, 26), Day(2013, 8, 11)},
      {Day(2006, 1, 1), Day(2025, 8, 17)},
  };
  for (const auto& [reported, truth] : seen) {
    const RolloverResult r = CheckRollover(sys_seconds{reported}, truth - std::chrono::days{30});
    EXPECT_EQ(r.check, DateCheck::kCorrected);
    EXPECT_EQ(r.instant, sys_seconds{truth});
  }
}

TEST(TimeCodeForms, Texts) {
  EXPECT_EQ(RolloverNote(Day(2007, 5, 17), Day(2026, 12, 31)),
            "the receiver's date is 1024 weeks behind (2007-05-17): corrected to 2026-12-31");
  EXPECT_EQ(RolloverNote(Day(2006, 1, 1), Day(2025, 8, 17)),
            "the receiver's date is 1024 weeks behind (2006-01-01): corrected to 2025-08-17");

  const std::pair<CodeFlags, const char*> lines[] = {
      {{3, 0, '0', false, true}, "TFOM 3   FFOM 0   Leap none"},
      {{9, 3, '+', true, false}, "TFOM 9   FFOM 3   Leap second to be inserted"},
      {{1, 1, '-', false, true}, "TFOM 1   FFOM 1   Leap second to be deleted"},
  };
  for (const auto& [flags, line] : lines) EXPECT_EQ(FlagsLine(flags), line);
}

TEST(TimeCodeForms, FlagsThatAllowSettingAClock) {
  struct Case {
    CodeFlags flags;
    bool usable;
    const char* reason;
  };
  const Case cases[] = {
      {{3, 0, '0', false, true}, true, ""},
      {{9, 2, '+', true, true}, true, ""},
      {{9, 3, '0', false, false},
       false,
       "the receiver's time is not valid (TFOM 9, FFOM 3): it is still starting"},
      {{3, 3, '0', false, true},
       false,
       "the receiver's time is not valid (TFOM 3, FFOM 3): it is still starting"},
      {{4, 0, '0', false, false},
       false,
       "the receiver's time is not valid (TFOM 4, FFOM 0): it is still starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FlagsLine(c.flags));
    EXPECT_EQ(FlagsUsable(c.flags), c.usable);
    EXPECT_EQ(NotValidReason(c.flags), c.reason);
  }
}

}  // namespace
}  // namespace quastro
