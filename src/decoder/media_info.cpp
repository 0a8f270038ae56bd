/*
 * Two lookups that answer 0 instead of an error, so a caller cannot tell a missing value from a
 * real zero.
 */
#include "decoder/media_info.h"

#include <sys/stat.h>

#include <climits>

#include "loader/av_api.h"
#include "support/wide_path_protocol.h"

namespace vantor {

std::int64_t input_file_size(const AVFormatContext* ic) {
  if (!ic) return 0;
  std::int64_t size = 0;
  if (ic->iformat && (ic->iformat->flags & AVFMT_NOFILE)) {
    size = 0;
  } else if (ic->pb) {
    size = avformat::avio_size(ic->pb);
    if (size < 0) size = 0;
  }
  if (size < 1 && ic->url) {
    // Streams that cannot tell their size (pipes, some custom I/O) still name a file on disk.
    const TPathFileName name = display_file_name(ic->url);
    struct stat st {};
    // Only a regular file counts, since st_size of a directory or device is no content length.
    if (!name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
  }
  return size;
}

std::int32_t metadata_int(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = dict ? avutil::av_dict_get(dict, key, nullptr, 0) : nullptr;
  if (!e || !e->value) return 0;
  const char* p = e->value;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!*p) return 0;
  std::int64_t value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Checking after each digit keeps the next multiplication far from 64-bit overflow. The extra
    // 1 lets 2147483648 through for "-2147483648"; without the sign the check below turns it down.
    if (value > std::int64_t(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return std::int32_t(value);
}

}  // namespace vantor
