// SPDX-License-Identifier: BSD-2-Clause
// quastro web's pure parts: a request's head, the Host rule, the listen
// address of the command line, the position masked on the status page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/options.h"
#include "app/web_mode.h"
#include "web/http.h"
#include "web/web_app.h"

namespace quastro {
namespace {

// Checks the decisions quastro web makes on plain strings, with no socket opened. ParseHttpRequest
// fills a request whose query and headers are then looked up, HostAllowed judges a Host value
// against the bound address, port and extra names, and ReadListen and ParseCommandLine turn user
// input into settings. ReadListen and the command line report trouble as text, where an empty
// string means success. MaskPosition works on rows of the receiver's screen.
TEST(WebHttp, ReadsAHead) {
  HttpRequest r;
  EXPECT_EQ(ParseHttpRequest("GET /history?span=7d HTTP/1.1\r\nHost: localhost:7386\r\nAccept: */*\r\n",
                             r),
            HttpParse::kIncomplete);
  ASSERT_EQ(ParseHttpRequest("GET /history?span=7d HTTP/1.1\r\nHOST:  localhost:7386 \r\n\r\n", r),
            HttpParse::kDone);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/history");
  EXPECT_EQ(QueryValue(r.query, "span"), "7d");
  EXPECT_EQ(HeaderValue(r, "host"), "localhost:7386");
  EXPECT_EQ(ParseHttpRequest("GET / HTTP/1.0\n\n", r), HttpParse::kDone);
  for (const char* bad : {"GET /\r\n\r\n", "GET / HTTP/2\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1\r\nNo colon\r\n\r\n", "GET / HTTP/1.1\r\n folded\r\n\r\n",
                          "G(T / HTTP/1.1\r\n\r\n"})
    EXPECT_EQ(ParseHttpRequest(bad, r), HttpParse::kBad) << bad;
  EXPECT_EQ(ParseHttpRequest(std::string(kLongestHttpHead + 1, 'a'), r), HttpParse::kTooLarge);
}

TEST(WebHttp, TheHostRule) {
  // Stands for the names given with --allow-host. The same Host value is accepted with this list
  // and refused without it, even though the server is bound to the wildcard address.
  const std::vector<std::string> names{"gps.example"};
  EXPECT_TRUE(HostAllowed("127.0.0.1:7386", "127.0.0.1", 7386, {}));
  // Either loopback address is accepted in Host while bound to the other.
  EXPECT_TRUE(HostAllowed("[::1]:7386", "127.0.0.1", 7386, {}));
  EXPECT_TRUE(HostAllowed("[::1]:7386", "::1", 7386, {}));
  EXPECT_TRUE(HostAllowed("192.0.2.7:80", "192.0.2.7", 80, {}));
  // The port may be left out only because it is 80, the default for HTTP.
  EXPECT_TRUE(HostAllowed("192.0.2.7", "192.0.2.7", 80, {}));
  // Hex digits in an IPv6 address compare without regard to case, as the name on the next line
  // does.
  EXPECT_TRUE(HostAllowed("[2001:DB8::1]:7386", "2001:db8::1", 7386, {}));
  EXPECT_TRUE(HostAllowed("GPS.example:7386", "0.0.0.0", 7386, names));
  EXPECT_FALSE(HostAllowed("gps.example:7386", "0.0.0.0", 7386, {}));
  EXPECT_FALSE(HostAllowed("192.0.2.7:7386", "127.0.0.1", 7386, {}));
  EXPECT_FALSE(HostAllowed("localhost:", "127.0.0.1", 7386, {}));
  EXPECT_FALSE(HostAllowed("localhost:7386:1", "127.0.0.1", 7386, {}));
  EXPECT_FALSE(HostAllowed("[::1", "127.0.0.1", 7386, {}));
  EXPECT_FALSE(HostAllowed("", "127.0.0.1", 7386, {}));
  EXPECT_TRUE(LoopbackAddress("127.0.0.2"));
  EXPECT_TRUE(LoopbackAddress("::1"));
  EXPECT_FALSE(LoopbackAddress("0.0.0.0"));
}

TEST(WebHttp, TheListenAddress) {
  // Reused by all calls below, so each check of a field follows directly on the call that should
  // have set it.
  WebSettings s;
  EXPECT_EQ(ReadListen("127.0.0.1:8080", "/dev/ttyUSB0", s), "");
  EXPECT_EQ(s.address, "127.0.0.1");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(ReadListen("[::1]:7390", "/dev/ttyUSB0", s), "");
  EXPECT_EQ(s.address, "::1");
  EXPECT_EQ(ReadListen("localhost:7391", "/dev/ttyUSB0", s), "");
  EXPECT_EQ(s.address, "127.0.0.1");
  // The unit's list: each instance its own, else the one without a name.
  const std::string list = "ttyUSB0=127.0.0.1:7386, /dev/ttyUSB1=127.0.0.1:7387 127.0.0.1:7399";
  // Entries are parted by commas or blanks, and a device may be named with or without /dev/. So
  // ttyUSB1 finds 7387, ttyUSB0 finds 7386, and ttyS0, named nowhere, falls to the bare entry with
  // 7399.
  EXPECT_EQ(ReadListen(list, "/dev/ttyUSB1", s), "");
  EXPECT_EQ(s.port, 7387);
  EXPECT_EQ(ReadListen(list, "/dev/ttyUSB0", s), "");
  EXPECT_EQ(s.port, 7386);
  EXPECT_EQ(ReadListen(list, "/dev/ttyS0", s), "");
  EXPECT_EQ(s.port, 7399);
  // Without a bare entry to fall back on, a device that is not in the list is an error.
  EXPECT_NE(ReadListen("ttyUSB0=127.0.0.1:7386", "/dev/ttyS0", s), "");
  // Both an address and a port from 1 to 65535 are required, and an IPv6 address needs brackets
  // followed by a colon, since its own colons would hide where the port begins.
  for (const char* bad : {"7386", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "::1:7386", "[::1]7386", ":7386"})
    EXPECT_NE(ReadListen(bad, "/dev/ttyUSB0", s), "") << bad;
}

TEST(WebHttp, TheCommandLine) {
  // A value may follow its option as the next argument or after an equals sign, and --allow-host
  // adds to the list each time instead of replacing it.
  const CommandLine web = ParseCommandLine({"web", "/run/quastro/x.sock", "--listen", "127.0.0.1:1",
                                            "--allow-host", "a", "--allow-host=b", "--show-position",
                                            "--history-dir", "/h"});
  EXPECT_EQ(web.refusal, "");
  EXPECT_EQ(web.mode, Mode::kWeb);
  EXPECT_EQ(web.watchSocket, "/run/quastro/x.sock");
  EXPECT_EQ(web.options.allowHosts, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(web.options.showPosition);
  // These options belong to web alone, so other modes refuse them rather than ignore them. The
  // last check refuses a second socket.
  EXPECT_NE(ParseCommandLine({"status", "--listen", "127.0.0.1:1"}).refusal, "");
  EXPECT_NE(ParseCommandLine({"watch", "--show-position"}).refusal, "");
  EXPECT_NE(ParseCommandLine({"history", "--allow-host", "x"}).refusal, "");
  EXPECT_NE(ParseCommandLine({"web", "a", "b"}).refusal, "");
}

TEST(WebHttp, HelpSaysWhereWebIsNot) {
  EXPECT_NE(OptionsHelp(kLinuxConventions).find("quastro [OPTION]... web [SOCKET]"), std::string::npos);
  EXPECT_EQ(OptionsHelp(kLinuxConventions).find("web is not in this build"), std::string::npos);
  EXPECT_NE(OptionsHelp(kWindowsConventions).find("web is not in this build"), std::string::npos);
}

TEST(WebHttp, ThePositionMasked) {
  const std::vector<std::string> rows{
      "PRN  El  Az   SS   PRN  El  Az                UTC      20:04:20     04 Feb 2007",
      " 31  41  46  114                              LAT      N  37:22:30.277",
      "                                              LON      W 122:05:34.816",
      "                                              HGT               +43.51 m  (MSL)",
      "ELEV MASK 10 deg   *attempting to track       ",
      "                                              LAT"};
  const std::vector<std::string> masked = MaskPosition(rows);
  ASSERT_EQ(masked.size(), rows.size());
  // The rows are laid out in fixed columns, so a masked value must keep its width: "(hidden)" is 8
  // characters and gets 7 blanks to cover the 15 of "N  37:22:30.277". The satellite columns to
  // the left stay as they were.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(masked[i].size(), rows[i].size());
  EXPECT_EQ(masked[0], rows[0]);
  EXPECT_EQ(masked[1], " 31  41  46  114                              LAT      (hidden)       ");
  EXPECT_EQ(masked[2].find("122"), std::string::npos);
  EXPECT_EQ(masked[3].find("43.51"), std::string::npos);
  EXPECT_EQ(masked[4], rows[4]);
  // A LAT label with nothing behind it has no value to hide and stays unchanged.
  EXPECT_EQ(masked[5], rows[5]);
}

}  // namespace
}  // namespace quastro
