// SPDX-License-Identifier: BSD-2-Clause
// The health queries' replies as the receivers write them, and what a sample
// says together.
#include "link/health.h"

#include <gtest/gtest.h>

namespace quastro {
namespace {

// Feeds reply texts to TakeHealthReply and reads back the ReceiverHealth it fills, then checks
// what the state and saysValid() make of the filled fields. A reply that is taken sets its query's
// field, and a refused one leaves that field absent. Fields hold their own units: a time interval
// of +5.0E-009 seconds is kept as 5.0 ns, and an uncertainty of +1.5E-006 as 1.5 µs.
TEST(Health, RepliesInTheirForms) {
  struct Case {
    HealthQuery query;
    const char* reply;
    bool taken;
    double value;  // as the field holds it
  };
  // Range and form both count: 9 is taken for the TFOM and 10 is not, and a satellite count must
  // be whole. Of a reply with a comma, the number before it is the value.
  const Case cases[] = {
      {HealthQuery::kTfom, "+3", true, 3},
      {HealthQuery::kTfom, " +9", true, 9},
      {HealthQuery::kTfom, "+10", false, 0},
      {HealthQuery::kFfom, "+0", true, 0},
      {HealthQuery::kFfom, "+4", false, 0},
      {HealthQuery::kTimeInterval, "+5.0E-009", true, 5.0},
      {HealthQuery::kTimeInterval, "-4.8E-009", true, -4.8},
      {HealthQuery::kEfc, "+2.60128E+001", true, 26.0128},
      {HealthQuery::kEfc, "+1.5E+002", false, 0},
      {HealthQuery::kHoldoverDuration, "+1.07000E+002,0", true, 107},
      {HealthQuery::kPredictedUncertainty, "+1.5E-006,0", true, 1.5},
      {HealthQuery::kSatellites, "+7", true, 7},
      {HealthQuery::kSatellites, "+7.5", false, 0},
      {HealthQuery::kOperation, "+26", true, 26},
      {HealthQuery::kGpsUtc, "+18", true, 18},
      {HealthQuery::kGpsUtc, "HEWLETT-PACKARD,Z3801A", false, 0},
      {HealthQuery::kTfom, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QueryText(c.query)) + " " + c.reply);
    ReceiverHealth h;
    EXPECT_EQ(TakeHealthReply(c.query, c.reply, h), c.taken);
    // Brings the fields to one type for the comparison; an absent field stays absent and does not
    // turn into 0.
    const std::optional<double> got = [&]() -> std::optional<double> {
      switch (c.query) {
        case HealthQuery::kTfom: return h.tfom;
        case HealthQuery::kFfom: return h.ffom;
        case HealthQuery::kTimeInterval: return h.tiNs;
        case HealthQuery::kEfc: return h.efcPercent;
        case HealthQuery::kHoldoverDuration: return h.holdoverS;
        case HealthQuery::kPredictedUncertainty: return h.predictUs;
        case HealthQuery::kSatellites: return h.satellites;
        case HealthQuery::kOperation: return h.operation;
        case HealthQuery::kGpsUtc: return h.gpsUtc;
      }
      return std::nullopt;
    }();
    EXPECT_EQ(got.has_value(), c.taken);
    if (got) {
      EXPECT_NEAR(*got, c.value, 1e-9);
    }
  }
}

TEST(Health, StateAndValidity) {
  struct Case {
    const char* operation;  // the reply to the operation query, none when nullptr
    std::optional<int> ffom;
    const char* state;
    bool valid;
  };
  // In these cases validity follows the FFOM alone: 0 to 2 are valid, 3 or none is not, even when
  // the state is locked or unknown.
  const Case cases[] = {
      {"+26", 0, "locked", true},   {"+1", 3, "power-up", false}, {"+12", 2, "holdover", true},
      {"+24", 1, "recovery", true}, {"+26", std::nullopt, "locked", false},
      {nullptr, 0, "", true},       {nullptr, 3, "", false},
  };
  for (const Case& c : cases) {
    ReceiverHealth h;
    if (c.operation) TakeHealthReply(HealthQuery::kOperation, c.operation, h);
    h.ffom = c.ffom;
    EXPECT_EQ(h.state, c.state);
    EXPECT_EQ(h.saysValid(), c.valid) << c.state;
  }
  EXPECT_FALSE(ReceiverHealth{}.answered());
}

}  // namespace
}  // namespace quastro
