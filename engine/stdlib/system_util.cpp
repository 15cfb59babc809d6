/*
 * Breaks a seconds count into calendar fields, using the reentrant gmtime_r for 'u' and
 * localtime_r for any other format; tm_year counts years from 1900, hence the addition.
 */
#include "system_util.h"

#include <ctime>

namespace sqe::stdlib {

bool break_down_time(std::int64_t seconds, std::int32_t format, DateFields* out) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  const bool ok =
      format == 'u' ? gmtime_r(&t, &parts) != nullptr : localtime_r(&t, &parts) != nullptr;
  if (!ok) return false;
  out->sec = parts.tm_sec;
  out->min = parts.tm_min;
  out->hour = parts.tm_hour;
  out->day = parts.tm_mday;
  out->month = parts.tm_mon;
  out->year = parts.tm_year + 1900;
  out->wday = parts.tm_wday;
  out->yday = parts.tm_yday;
  return true;
}

}  // namespace sqe::stdlib
