// SPDX-License-Identifier: BSD-2-Clause
#include "serve/metrics.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "base/text.h"
#include "serve/json.h"

namespace quastro {

namespace {

// A label's value as the text format wants it: backslash, double quote and
// line feed escaped; every other byte as it is.
std::string LabelValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

class Series {
 public:
  explicit Series(const std::string& device) : label_("device=\"" + LabelValue(device) + "\"") {}

  // A value of the snapshot's unit in the series' unit, ten to the
  // `exponent` times as large: the decimal point moved, so that 1.6 us is
  // 1.6e-06 s (1.6 / 1e6 would be 1.6000000000000001e-06).
  template <typename T>
  void gauge(const char* name, const char* help, const std::optional<T>& value, int exponent = 0) {
    if (value) add(name, help, "", ShiftDecimal(static_cast<double>(*value), exponent));
  }
  // A series whose value is 1 and whose label carries a text.
  void info(const char* name, const char* help, const char* label,
            const std::optional<std::string>& value) {
    if (value) add(name, help, std::string(",") + label + "=\"" + LabelValue(*value) + "\"", 1);
  }
  const std::string& text() const { return text_; }

 private:
  void add(const char* name, const char* help, const std::string& moreLabels, double value) {
    // The exposition format reads JSON's shortest form of a number the
    // same; a value that is no number is left out.
    const std::string number = JsonNumber(value);
    if (number == "null") return;
    text_ += std::string("# HELP ") + name + " " + help + "\n";
    text_ += std::string("# TYPE ") + name + " gauge\n";
    text_ += std::string(name) + "{" + label_ + moreLabels + "} " + number + "\n";
  }
  std::string label_;
  std::string text_;
};

}  // namespace

std::string MetricsText(const std::string& device, const ReceiverHealth& h) {
  Series s(device);
  std::optional<std::int64_t> readAt;
  if (h.time != std::chrono::sys_seconds{}) readAt = h.time.time_since_epoch().count();
  std::optional<std::string> state;
  if (!h.state.empty()) state = h.state;
  std::optional<std::int64_t> holdoverS;
  if (h.holdoverS) holdoverS = std::llround(*h.holdoverS);
  s.gauge("quastro_status_timestamp_seconds",
          "When the latest health sample was read from the receiver (Unix time).", readAt);
  s.info("quastro_state_info", "The receiver's state (1 for the state named by the label).", "state",
         state);
  s.gauge("quastro_tfom", "The receiver's time figure of merit.", h.tfom);
  s.gauge("quastro_ffom", "The receiver's frequency figure of merit.", h.ffom);
  s.gauge("quastro_pps_ti_seconds", "The 1PPS time interval to GPS.", h.tiNs, -9);
  s.gauge("quastro_efc_ratio", "The oscillator's control voltage, as a part of its range.",
          h.efcPercent, -2);
  s.gauge("quastro_holdover_seconds", "Time spent in holdover.", holdoverS);
  s.gauge("quastro_predicted_uncertainty_seconds", "The predicted holdover uncertainty.",
          h.predictUs, -6);
  s.gauge("quastro_satellites", "Satellites tracked.", h.satellites);
  s.info("quastro_leap_info", "The receiver's leap-second indicator, as the label.", "leap", h.leap);
  std::optional<int> valid;
  if (h.valid) valid = *h.valid ? 1 : 0;
  s.gauge("quastro_outputs_valid", "1 while the receiver's outputs are valid.", valid);
  return s.text();
}

PlatformError WriteMetrics(FileSystem& files, const std::string& dir, const std::string& device,
                           const ReceiverHealth& health) {
  return files.writeWholeFile(dir + "/" + kMetricsFileName, MetricsText(device, health),
                              MissingFolder::kReadable);
}

}  // namespace quastro
