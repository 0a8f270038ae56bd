#include "support/text_utils.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "loader/av_api.h"

namespace vantor {

namespace {

constexpr std::int64_t kMicroseconds = 1000000;

}  // namespace

std::string format_time_text(std::int64_t us) {
  if (us == AV_NOPTS_VALUE) return "N/A";
  // The added 5 ms makes a start time of 0 read 00:00:00.005 and rounds the rest the same way.
  // Saturate instead of overflowing for times at the very top of the range.
  std::int64_t sum;
  if (__builtin_add_overflow(us, std::int64_t{5000}, &sum)) sum = std::numeric_limits<std::int64_t>::max();
  // Split the magnitude so that a negative time reads "-00:00:01.995", not "00:00:-1.-995".
  const char* sign = "";
  std::uint64_t magnitude = static_cast<std::uint64_t>(sum);
  if (sum < 0) {
    sign = "-";
    magnitude = 0 - magnitude;
  }
  std::uint64_t seconds = magnitude / kMicroseconds;
  const std::uint64_t micro = magnitude % kMicroseconds;
  std::uint64_t minutes = seconds / 60;
  seconds %= 60;
  const std::uint64_t hours = minutes / 60;
  minutes %= 60;
  const std::uint64_t millis = micro * 1000 / kMicroseconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, sign, hours, minutes,
                seconds, millis);
  return buf;
}

std::string format_time_text_in_base(std::int64_t time, AVRational time_base) {
  if (time != AV_NOPTS_VALUE) {
    // Cross-multiplied; a base with a zero term counts as different and goes through the rescale,
    // which gives the no-value marker for a zero denominator.
    const bool is_microseconds = time_base.num != 0 && time_base.den != 0 &&
                                 std::int64_t{time_base.num} * kMicroseconds == std::int64_t{time_base.den};
    if (!is_microseconds) time = avutil::av_rescale_q(time, time_base, AVRational{1, static_cast<int>(kMicroseconds)});
  }
  return format_time_text(time);
}

std::int64_t frame_interval_us(AVRational frame_rate) {
  if (frame_rate.num != 0 && frame_rate.den != 0)
    return std::int64_t{frame_rate.den} * kMicroseconds / frame_rate.num;
  return kMicroseconds / 25;
}

std::string format_size_text(std::int64_t bytes) {
  char buf[64];
  if (bytes > 1073741824)
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  else if (bytes > 1048576)
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  else if (bytes > 1024)
    std::snprintf(buf, sizeof buf, "%.2f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%" PRId64 " Byte", bytes);
  return buf;
}

std::string take_token(std::string& source, std::string_view separator, bool cut) {
  const std::size_t pos = separator.empty() ? std::string::npos : source.find(separator);
  std::string token;
  if (pos == std::string::npos) {
    token = source;
    if (cut) source.clear();
  } else {
    token = source.substr(0, pos);
    if (cut) source.erase(0, pos + separator.size());
  }
  return token;
}

std::string metadata_text(const AVDictionary* dict, const char* key, std::string_view default_text) {
  // Values are UTF-8 already; the code-page conversion of the Windows build is the identity here.
  if (key) {
    if (const AVDictionaryEntry* e = avutil::av_dict_get(dict, key, nullptr, 0); e && e->value) return e->value;
  }
  return std::string(default_text);
}

}  // namespace vantor
