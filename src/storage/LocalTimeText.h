#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz {

// The local date and time of a Unix moment in a strftime `format`; by
// default as the lists show it, "dd.mm.yyyy hh:nn".
std::string localDateTimeText(int64_t unixSeconds, const char* format = "%d.%m.%Y %H:%M");

// The whole seconds of a number the server wrote as text, such as
// "1781000000.1230" (milliseconds divided by 1000) or "1781000000": the
// digits before the point (moments are never before 1970). Read without the
// process locale; nothing for anything else.
std::optional<int64_t> wholeSecondsOf(std::string_view text);

}  // namespace zz
