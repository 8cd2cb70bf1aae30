/*
 * Formats a duration as minutes:seconds, or hours:minutes:seconds from one hour up, rounded to the
 * nearest second; negative durations show as 0:00.
 */
#include "controller/program_stream.h"

#include <algorithm>

namespace holvane {

std::string FormatDuration(std::chrono::milliseconds duration) {
    // 1500 ms rounds to 2 s; 3723400 ms gives 3723 s, shown as 1:02:03.
    long long seconds = std::max<long long>(0, (duration.count() + 500) / 1000);
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    seconds %= 60;
    auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (hours > 0)
        return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds);
    return std::to_string(minutes) + ":" + two(seconds);
}

}  // namespace holvane
