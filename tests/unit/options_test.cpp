#include "app/options.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

using Words = std::vector<std::string>;

TEST(ParseArguments, OptionsAreTakenOutBeforeTheWordsAreLookedAt) {
  struct Case {
    Words arguments;
    Words words;
    std::string device, com1, com2, log;
    bool dryRun = false, noRtc = false;
  };
  const Case cases[] = {
      {{"autoset", "1", "9600"}, {"autoset", "1", "9600"}, "", "", "", ""},
      {{"?"}, {"?"}, "", "", "", ""},
      {{"-d", "/dev/ttyUSB0"}, {}, "/dev/ttyUSB0", "", "", ""},
      {{"--device=/dev/ttyACM0", "autoset", "1", "9600"}, {"autoset", "1", "9600"}, "/dev/ttyACM0",
       "", "", ""},
      // A value never counts as a word: no autoset here, no forced port there.
      {{"--log", "autoset.log"}, {}, "", "", "", "autoset.log"},
      {{"--com1", "/dev/serial/by-id/usb-x-if00-port0", "--com2=/dev/ttyS4"}, {},
       "", "/dev/serial/by-id/usb-x-if00-port0", "/dev/ttyS4", ""},
      {{"autoset", "--dry-run", "1", "--no-rtc", "9600"}, {"autoset", "1", "9600"}, "", "", "", "",
       true, true},
      {{"--log", "-"}, {}, "", "", "", "-"},
      // After "--" every word is a word; a lone "-" is a word.
      {{"--", "-d"}, {"-d"}, "", "", "", ""},
      {{"-"}, {"-"}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Arguments a = ParseArguments(c.arguments);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.words, c.words);
    EXPECT_EQ(a.device, c.device);
    EXPECT_EQ(a.com1, c.com1);
    EXPECT_EQ(a.com2, c.com2);
    EXPECT_EQ(a.log, c.log);
    EXPECT_EQ(a.dryRun, c.dryRun);
    EXPECT_EQ(a.noRtc, c.noRtc);
  }
}

TEST(ParseArguments, AWordThatLooksLikeAnOptionQuastroDoesNotKnowIsRefused) {
  struct Case {
    Words arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--port", "/dev/ttyUSB0"}, "quastro: unknown option '--port'; see quastro --help"},
      {{"autoset", "1", "9600", "-b"}, "quastro: unknown option '-b'; see quastro --help"},
      {{"-d"}, "quastro: option '-d' needs a value; see quastro --help"},
      {{"--com1="}, "quastro: option '--com1' needs a value; see quastro --help"},
      {{"--dry-run=yes"}, "quastro: option '--dry-run' takes no value; see quastro --help"},
      {{"-5"}, "quastro: unknown option '-5'; see quastro --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(ParseArguments(c.arguments).error, c.error);
  }
}

TEST(DeviceListLines, SaysWhereALinkLeadsAndWhetherTheUserMayOpenIt) {
  EXPECT_EQ(DeviceListLines({}), Words{"no serial devices found"});
  EXPECT_EQ(DeviceListLines({{"/dev/serial/by-id/usb-x-port0", "/dev/ttyUSB0", true},
                             {"/dev/ttyS0", "", false}}),
            (Words{"/dev/serial/by-id/usb-x-port0 -> /dev/ttyUSB0  (you may open it)",
                   "/dev/ttyS0  (you may not open it: join the dialout group, or run as root)"}));
}

}  // namespace
}  // namespace quastro
