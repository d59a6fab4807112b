// SPDX-License-Identifier: BSD-2-Clause
// The watchers' stream as text: JSON strings that stay ASCII whatever bytes
// the receiver sent, the objects as clients read them, the reader that
// takes a watcher's request (and the clients' objects) apart, the node
// exporter's textfile, and the socket's name as systemd-escape makes it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/keeper.h"
#include "history/health_sample.h"
#include "link/health.h"
#include "platform/platform.h"
#include "serve/json.h"
#include "serve/metrics.h"
#include "serve/serve_path.h"
#include "serve/watch_objects.h"

namespace quastro {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Pins the exact text that programs outside quastro read, byte for byte, by comparing whole
// strings with hand-written ones. A filled or empty ReceiverHealth goes through HealthObject,
// MetricsText and FormatSampleLine, and the JSON is also fed back through ReadJsonObject and
// FindMember, so writer and reader are held to the same rules. Requests coming the other way go
// through ReadWatchRequest, and the last tests cover the socket's path. The tests share nothing
// but this constant, whose Unix time, 1798734944, the metrics test expects as a literal.
const sys_seconds kInstant = sys_days{2026y / 12 / 31} + 16h + 35min + 44s;

TEST(JsonString, EveryByteComesOutAsAsciiAndReadsBack) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"T2202612311635443000041", R"("T2202612311635443000041")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\r\n\t", R"("\u000d\u000a\u0009")"},
      {"\0x"s, R"("\u0000x")"},
      {"\x1f\x7f", R"("\u001f\u007f")"},
      // Bytes of line noise, and UTF-8: each byte on its own.
      {"\x80\xff", R"("\u0080\u00ff")"},
      {"\xc3\xa9", R"("\u00c3\u00a9")"},
      {"/", R"("/")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = JsonString(c.bytes);
    EXPECT_EQ(json, c.json);
    // Holds whether char is signed or not: a raw byte from 0x80 on is either negative and fails
    // the first comparison, or too large and fails the second.
    for (char ch : json) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << int(ch);
    const auto back = ReadJsonObject("{\"s\":" + json + "}");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).second.text, c.bytes);
  }
}

TEST(WatchObjects, AsClientsReadThem) {
  EXPECT_EQ(VersionObject("2.0.0"),
            R"({"class":"VERSION","release":"2.0.0","proto_major":1,"proto_minor":0})");
  EXPECT_EQ(ErrorObject("bad \"x\""), R"({"class":"ERROR","message":"bad \"x\""})");
  EXPECT_EQ(TimeObject({kInstant, TimeVerdict::kAccepted, std::nullopt, -0.000172,
                        "T2202612311635443000041"}),
            R"({"class":"TIME","time":"2026-12-31T16:35:44Z","verdict":"accepted","why":null,)"
            R"("offset":-0.000172,"code":"T2202612311635443000041"})");
  // Absent values are written as null and their members stay, so clients find the same keys in
  // every TIME object. The code is a plain string and comes out as "" when there is none.
  EXPECT_EQ(TimeObject({std::nullopt, TimeVerdict::kSilent, std::nullopt, std::nullopt, ""}),
            R"({"class":"TIME","time":null,"verdict":"silent","why":null,"offset":null,"code":""})");
  EXPECT_EQ(TimeObject({kInstant, TimeVerdict::kRefused, "held up", std::nullopt, "T2\x85"}),
            R"({"class":"TIME","time":"2026-12-31T16:35:44Z","verdict":"refused","why":"held up",)"
            R"("offset":null,"code":"T2\u0085"})");

  // Every field is filled here, and the default-made sample further down gives the opposite end.
  // Whole doubles lose their point, so 5.0 is written as 5, and the zeros in ffom and holdover_s
  // are real readings that must not turn into null.
  ReceiverHealth h;
  h.time = kInstant;
  h.state = "locked";
  h.tfom = 3;
  h.ffom = 0;
  h.tiNs = 5.0;
  h.efcPercent = 26.01;
  h.holdoverS = 0;
  h.predictUs = 1.5;
  h.satellites = 7;
  h.leap = "0";
  h.valid = true;
  EXPECT_EQ(HealthObject(h),
            R"({"class":"HEALTH","time":"2026-12-31T16:35:44Z","state":"locked","tfom":3,"ffom":0,)"
            R"("ti_ns":5,"efc_percent":26.01,"holdover_s":0,"predict_us":1.5,"satellites":7,)"
            R"("leap":"0","valid":true})");
  // A field never set is null rather than 0 or false; only the class is certain to have a value.
  EXPECT_EQ(HealthObject({}),
            R"({"class":"HEALTH","time":null,"state":null,"tfom":null,"ffom":null,"ti_ns":null,)"
            R"("efc_percent":null,"holdover_s":null,"predict_us":null,"satellites":null,)"
            R"("leap":null,"valid":null})");

  EXPECT_EQ(PageObject(kInstant, 12.5, {"SYNCHRONIZATION ...", "TFOM     3"}),
            R"({"class":"PAGE","time":"2026-12-31T16:35:44Z","age_s":12.5,)"
            R"("rows":["SYNCHRONIZATION ...","TFOM     3"]})");
  // Without a page the rows are an empty list, not null, so a client can loop over them unchecked.
  EXPECT_EQ(PageObject(std::nullopt, std::nullopt, {}),
            R"({"class":"PAGE","time":null,"age_s":null,"rows":[]})");
}

TEST(WatchObjects, EveryObjectReadsBackAsWritten) {
  const std::string page = PageObject(kInstant, 3, {"a\x01", "b"});
  const auto members = ReadJsonObject(page);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ(FindMember(*members, "class")->text, "PAGE");
  // Numbers are kept by the reader as the text they were written in, so the age of 3 is compared
  // as "3".
  EXPECT_EQ(FindMember(*members, "age_s")->text, "3");
  EXPECT_EQ(FindMember(*members, "rows")->strings, (std::vector<std::string>{"a\x01", "b"}));
  ReceiverHealth h;
  // Only valid is set, to show that a known false reads back as a different kind from the null of
  // a field with no reading.
  h.valid = false;
  const auto health = ReadJsonObject(HealthObject(h));
  ASSERT_TRUE(health);
  EXPECT_EQ(FindMember(*health, "valid")->kind, JsonValue::Kind::kFalse);
  EXPECT_EQ(FindMember(*health, "tfom")->kind, JsonValue::Kind::kNull);
}

TEST(ReadWatchRequest, OnlyAPageRequestIsUnderstood) {
  struct Case {
    const char* label;
    std::string line;
    // Also decides the error: an understood request must leave it empty, and a refused one must
    // fill it.
    bool page;
  };
  // A line is refused as a whole: a fault in a later member, such as "x":01, spoils it although
  // the class was already read as PAGE. Unknown members are skipped only if the reader can take
  // their values, so an empty list passes while a nested object or a list of numbers does not. In
  // the control byte case the C++ escape \x01 ends before the G, which is no hex digit.
  const Case cases[] = {
      {"the request", R"({"class":"PAGE"})", true},
      {"blanks around", " { \"class\" : \"PAGE\" }\t", true},
      {"other members ignored", R"({"x":1,"class":"PAGE","y":[]})", true},
      {"escaped name", R"({"class":"P\u0041GE"})", true},
      {"another class", R"({"class":"WATCH"})", false},
      {"lower case", R"({"class":"page"})", false},
      {"class not a string", R"({"class":1})", false},
      {"no class", R"({"page":"PAGE"})", false},
      {"empty object", "{}", false},
      {"empty line", "", false},
      {"gpsd's form", R"(?WATCH={"enable":true})", false},
      {"two objects", R"({"class":"PAGE"}{"class":"PAGE"})", false},
      {"trailing comma", R"({"class":"PAGE",})", false},
      {"unterminated", R"({"class":"PAGE")", false},
      {"cut string", R"({"class":"PAGE)", false},
      {"nested object", R"({"class":"PAGE","x":{}})", false},
      {"list of numbers", R"({"class":"PAGE","x":[1]})", false},
      {"bad escape", R"({"class":"PA\qGE"})", false},
      {"raw control byte", "{\"class\":\"PA\x01GE\"}", false},
      {"lone surrogate", R"({"class":"PAGE","x":"\ud800"})", false},
      {"leading zero", R"({"class":"PAGE","x":01})", false},
      {"plus sign", R"({"class":"PAGE","x":+1})", false},
      {"bare point", R"({"class":"PAGE","x":1.})", false},
      {"not a word", R"({"class":"PAGE","x":nul})", false},
      {"bytes of noise", "\xff\xfe{\"class\":\"PAGE\"}", false},
  };
  for (const Case& c : cases) {
    const WatchRequest request = ReadWatchRequest(c.line);
    EXPECT_EQ(request.page, c.page) << c.label;
    EXPECT_EQ(request.error.empty(), c.page) << c.label;
  }
}

TEST(Metrics, OneGaugePerFieldWithTheDeviceAsLabel) {
  // Values leave the receiver's units for base units: 5 ns becomes 5e-09 seconds, 26.01 percent
  // becomes the ratio 0.2601, and 1.5 microseconds becomes 1.5e-06 seconds. The state is text, so
  // it travels as a label on a gauge of 1. A field left unset drops its HELP and TYPE lines along
  // with its value.
  ReceiverHealth h;
  h.time = kInstant;
  h.state = "locked";
  h.tfom = 3;
  h.ffom = 0;
  h.tiNs = 5.0;
  h.efcPercent = 26.01;
  h.predictUs = 1.5;
  h.valid = true;
  // Left out: holdover, satellites, leap.
  EXPECT_EQ(MetricsText("/dev/ttyUSB0", h),
            "# HELP quastro_status_timestamp_seconds When the latest health sample was read from the "
            "receiver (Unix time).\n"
            "# TYPE quastro_status_timestamp_seconds gauge\n"
            "quastro_status_timestamp_seconds{device=\"/dev/ttyUSB0\"} 1798734944\n"
            "# HELP quastro_state_info The receiver's state (1 for the state named by the label).\n"
            "# TYPE quastro_state_info gauge\n"
            "quastro_state_info{device=\"/dev/ttyUSB0\",state=\"locked\"} 1\n"
            "# HELP quastro_tfom The receiver's time figure of merit.\n"
            "# TYPE quastro_tfom gauge\n"
            "quastro_tfom{device=\"/dev/ttyUSB0\"} 3\n"
            "# HELP quastro_ffom The receiver's frequency figure of merit.\n"
            "# TYPE quastro_ffom gauge\n"
            "quastro_ffom{device=\"/dev/ttyUSB0\"} 0\n"
            "# HELP quastro_pps_ti_seconds The 1PPS time interval to GPS.\n"
            "# TYPE quastro_pps_ti_seconds gauge\n"
            "quastro_pps_ti_seconds{device=\"/dev/ttyUSB0\"} 5e-09\n"
            "# HELP quastro_efc_ratio The oscillator's control voltage, as a part of its range.\n"
            "# TYPE quastro_efc_ratio gauge\n"
            "quastro_efc_ratio{device=\"/dev/ttyUSB0\"} 0.2601\n"
            "# HELP quastro_predicted_uncertainty_seconds The predicted holdover uncertainty.\n"
            "# TYPE quastro_predicted_uncertainty_seconds gauge\n"
            "quastro_predicted_uncertainty_seconds{device=\"/dev/ttyUSB0\"} 1.5e-06\n"
            "# HELP quastro_outputs_valid 1 while the receiver's outputs are valid.\n"
            "# TYPE quastro_outputs_valid gauge\n"
            "quastro_outputs_valid{device=\"/dev/ttyUSB0\"} 1\n");
  // With nothing set there is no output at all, not even headers.
  EXPECT_EQ(MetricsText("/dev/x", {}), "");
}

// A reading in the receiver's units as each output writes it: the HEALTH
// object and the history in those units, the metrics in seconds and ratios,
// the history's chrony offset in microseconds (chrony's in seconds). Each in
// the fewest digits that read back as the value, the point moved rather
// than the value multiplied or divided.
TEST(NumbersForPrograms, EachOutputWritesTheShortestFormThatReadsBack) {
  struct Case {
    double tiNs, efcPercent, predictUs, chronyOffsetS;
    const char* health;   // ti_ns, efc_percent, predict_us of HEALTH
    const char* metrics;  // pps_ti_seconds, efc_ratio, predicted_uncertainty_seconds
    const char* csv;      // ti_ns, efc_percent, ... chrony_offset_us of the history's line
  };
  // In the first row 26.337 percent must become exactly 0.26337, and 1.4 ns exactly 1.4e-09;
  // arithmetic in doubles could leave a tail of extra digits. The last row checks the switch
  // between notations: 1e3 is written as 1000, and as 0.001 once in seconds. The empty CSV columns
  // belong to fields the test does not set.
  const Case cases[] = {
      {1.4, 26.337, 1.6, -0.000123, "1.4 26.337 1.6", "1.4e-09 0.26337 1.6e-06",
       "1.4,26.337,,1.6,,-123\n"},
      {-3.6, -0.5, 0.3, 0.000167, "-3.6 -0.5 0.3", "-3.6e-09 -0.005 3e-07", "-3.6,-0.5,,0.3,,167\n"},
      {0, 100, 1e3, 1.5e-05, "0 100 1000", "0 1 0.001", "0,100,,1000,,15\n"},
  };
  // Returns "?" for an unreadable object or a missing member, so the case fails with a visible
  // mismatch instead of dereferencing null.
  const auto member = [](const std::string& object, const char* name) {
    const auto members = ReadJsonObject(object);
    const JsonValue* v = members ? FindMember(*members, name) : nullptr;
    return v ? v->text : "?";
  };
  // The newline before the name and the brace after it keep the search off the HELP and TYPE
  // lines, which also contain the name. The value runs from behind "} " to the end of the line, so
  // a line ending in {device="/dev/ttyUSB0"} 0.26337 gives 0.26337.
  const auto series = [](const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + "{");
    if (at == std::string::npos) return std::string("?");
    const std::size_t value = text.find("} ", at) + 2;
    return text.substr(value, text.find('\n', value) - value);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health);
    ReceiverHealth health;
    health.tiNs = c.tiNs;
    health.efcPercent = c.efcPercent;
    health.predictUs = c.predictUs;
    health.time = kInstant;
    health.valid = true;
    // The sample holds this offset in microseconds, so -0.000123 s must arrive in the CSV as -123.
    health.chronyOffsetUs = OffsetMicroseconds(c.chronyOffsetS);
    const std::string object = HealthObject(health);
    EXPECT_EQ(member(object, "ti_ns") + " " + member(object, "efc_percent") + " " +
                  member(object, "predict_us"),
              c.health);
    const std::string metrics = MetricsText("/dev/ttyUSB0", health);
    EXPECT_EQ(series(metrics, "quastro_pps_ti_seconds") + " " + series(metrics, "quastro_efc_ratio") +
                  " " + series(metrics, "quastro_predicted_uncertainty_seconds"),
              c.metrics);
    const std::string line = FormatSampleLine(health);
    // After time, state, tfom and ffom.
    std::size_t at = 0;
    // Each round moves to just behind the next comma, so after four rounds at stands on the first
    // digit or sign of ti_ns. Were a comma missing, npos + 1 would wrap to 0 and the search would
    // start over from the beginning of the line.
    for (int field = 0; field < 4; ++field) at = line.find(',', at) + 1;
    EXPECT_EQ(line.substr(at), c.csv);
  }
}

TEST(Metrics, LabelValuesEscapedAsTheTextFormatWants) {
  ReceiverHealth h;
  h.ffom = 1;
  h.state = "a\"b";
  // The device holds all three characters the format escapes: each backslash is doubled, the line
  // feed becomes \n in two characters, and each quote gets a backslash. A raw line feed would cut
  // the sample line in two.
  const std::string text = MetricsText("C:\\dev\n\"x\"", h);
  EXPECT_NE(text.find("quastro_ffom{device=\"C:\\\\dev\\n\\\"x\\\"\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",state=\"a\\\"b\"} 1\n"), std::string::npos) << text;
}

TEST(ServePath, TheDeviceEscapedAsSystemdEscapePathDoes) {
  // The outputs of `systemd-escape --path` (systemd 252) for each path.
  struct Case {
    std::string path;
    std::string escaped;
  };
  // Slashes at either end vanish and repeated ones count as one, and those left become dashes; a
  // dash already in the path must therefore be written \x2d to stay distinct. A dot is escaped
  // only as the very first character of the result, so /.x gives \x2ex but /dev/.hidden keeps its
  // dot. Other bytes are escaped one by one, as the two bytes of é show.
  const Case cases[] = {
      {"/dev/ttyUSB0", "dev-ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234-if00-port0",
       "dev-serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A1234\\x2dif00\\x2dport0"},
      {"/dev//tty S0/", "dev-tty\\x20S0"},
      {"/", "-"},
      {"/dev/.hidden", "dev-.hidden"},
      {"/.x", "\\x2ex"},
      {"/dev/a.b:c_d", "dev-a.b:c_d"},
      {"dev/tty\xc3\xa9", "dev-tty\\xc3\\xa9"},
      {"/dev/tty\\x", "dev-tty\\x5cx"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePath(c.path), c.escaped) << c.path;
  EXPECT_EQ(DefaultServePath("/dev/ttyUSB0", "/run/quastro"), "/run/quastro/dev-ttyUSB0.sock");
}

TEST(ServePath, TheUnitsDirectoryThenTheUsersThenTheSystems) {
  EXPECT_EQ(ServeDirectory("/run/quastro", "/run/user/1000"), "/run/quastro");
  // The first argument may be a list separated by colons, of which the first directory is taken.
  // It is used as it stands, while the user's directory below gets /quastro appended.
  EXPECT_EQ(ServeDirectory("/run/a:/run/b", ""), "/run/a");
  EXPECT_EQ(ServeDirectory("", "/run/user/1000"), "/run/user/1000/quastro");
  EXPECT_EQ(ServeDirectory("", ""), "/run/quastro");
}

}  // namespace
}  // namespace quastro
