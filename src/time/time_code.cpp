#include "time/time_code.h"
namespace quastro {
void DecodeTimeCode(std::string_view, std::int16_t, std::int16_t, TimeCodeResult& r) { r.status = "ERROR"; }
int IsLeapYear(int year) { return year % 4 == 0 ? 1 : 0; }
double DayCount(int, int, int, int) { return 0; }
std::string DayOfYearToDate(int, int) { return ""; }
std::string FractionToTime(double) { return ""; }
}  // namespace quastro
