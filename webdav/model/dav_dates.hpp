#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::webdav {

// Seconds since 1970-01-01 00:00 UTC of an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (also
// with a zone offset such as "+0200" or "-05:00" in place of "GMT", or with none), the older
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Empty when unreadable.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// Seconds since 1970-01-01 00:00 UTC of an ISO 8601 date-time such as "2024-05-06T07:08:09Z",
// read by position (year, month, day, hour, minute, second in characters 1-4, 6-7, 9-10,
// 12-13, 15-16, 18-19), then an optional fraction of a second and a zone: "Z", "+hh:mm",
// "-hh:mm", "+hhmm" or "+hh". Without a zone, or with one that cannot be read, the time is UTC.
std::optional<std::int64_t> ParseIsoDateTime(std::string_view text);

// The local wall-clock day number of a moment (days since 1899-12-30), as kept in resources.
std::optional<double> LocalDayNumber(std::int64_t unixSeconds);

} // namespace velmora::webdav
