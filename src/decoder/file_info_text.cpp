/*
 * Turns an open container into readable text lines. DumpFormat drives the work: it writes the file
 * facts, the duration line and the chapters, then the streams, first under their programs and then
 * those that no program listed. DumpStream and DumpMetadata append to the same vector, so the
 * order of calls is the order of the text. The two rate and time formatters return fragments,
 * which are joined into a line before it is pushed.
 */
#include "decoder/file_info_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdarg>

#include "decoder/media_info.h"
#include "loader/av_api.h"
#include "support/text_utils.h"
#include "support/wide_path_protocol.h"

namespace vantor {

namespace {

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a result longer than 511 bytes is cut there. Text of unbounded
// length, such as tag values, is therefore appended to the string directly.
std::string Printf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

struct TDisposition {
  int flag;
  const char* text;
};
// Each flag is a separate bit and is tested on its own, so a stream can get several texts, in
// table order: 1 and 64 together give " (default) (forced)".
constexpr TDisposition kDispositions[] = {
  {1, " (default)"}, {2, " (dub)"}, {4, " (original)"}, {8, " (comment)"}, {16, " (lyrics)"},
  {32, " (karaoke)"}, {64, " (forced)"}, {128, " (hearing impaired)"}, {256, " (visual impaired)"},
  {512, " (clean effects)"},
};

constexpr AVRational kMicroseconds {1, 1000000};

}  // namespace

std::string FormatRateText(double value, const char* unit) {
  // The processor's default conversion rounds ties to even.
  const std::int64_t v = std::llrint(value * 100);
  // The number is judged in hundredths. 29.97 gives 2997, whose remainder 97 calls for two
  // decimals; 25 gives 2500 and prints whole; 90000 gives 9000000, a multiple of 100000, and
  // prints as 90k. 1500 is not a whole thousand and stays 1500.
  if (v % 100) return Printf(", %3.2f %s", value, unit);
  if (v % 100000) return Printf(", %1.0f %s", value, unit);
  return Printf(", %1.0fk %s", value / 1000, unit);
}

std::string FormatStartText(std::int64_t time, AVRational time_base) {
  if (time == kNoPtsValue) return {};
  if (av_cmp_q(time_base, kMicroseconds) != 0) time = avutil::av_rescale_q(time, time_base, kMicroseconds);
  // The precision pads the fraction with zeros to six digits: 1040000 splits into 1 and 40000 and
  // prints as 1.040000.
  return Printf("%" PRId64 ".%.6" PRId64, time / 1000000, std::int64_t(std::llabs(time % 1000000)));
}

void DumpMetadata(std::vector<std::string>& lines, const AVDictionary* m, const std::string& indent) {
  if (!m) return;
  const int count = avutil::av_dict_count(m);
  if (count == 1 && avutil::av_dict_get(m, "language", nullptr, 0)) return;
  lines.push_back(indent + "Metadata:");
  const AVDictionaryEntry* tag = nullptr;
  // Passing the previous entry back continues the walk after it; the null start yields the first
  // one.
  while ((tag = avutil::av_dict_get(m, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    if (std::string_view(tag->key) == "language") continue;
    const std::string head = Printf("%s  %-16s: ", indent.c_str(), tag->key);
    std::string line = head;
    const char* p = tag->value ? tag->value : "";
    for (;;) {
      const std::size_t len = std::strcspn(p, "\x08\x0a\x0b\x0c\x0d");
      // At most 255 bytes of each run between control characters are kept, but p moves past the
      // whole run, so the rest is dropped.
      line.append(p, len < 255 ? len : 255);
      p += len;
      if (*p == '\r') line += ' ';
      if (*p == '\n') {
        lines.push_back(line);
        // A line feed starts a new line with a blank key of the same width, which keeps continued
        // text aligned under the value. A carriage return becomes a space, and the other control
        // characters vanish.
        line = Printf("%s  %-16s: ", indent.c_str(), "");
      }
      // This test comes before the increment, so p never steps past the terminator.
      if (!*p) break;
      ++p;
    }
    lines.push_back(line);
  }
}

// The index is not checked here and must be below nb_streams. A null codec leaves out the codec
// description, the aspect ratios and the tbc figure.
void DumpStream(std::vector<std::string>& lines, AVFormatContext* ic, int index, const AVCodecContext* codec) {
  const AVStream* st = ic->streams[index];
  std::string line = Printf("  Stream #%d", index);
  if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS)) line += Printf("[0x%x]", st->id);
  if (const AVDictionaryEntry* lang = avutil::av_dict_get(st->metadata, "language", nullptr, 0))
    line += Printf("(%s)", lang->value);
  int g = int(avutil::av_gcd(st->time_base.num, st->time_base.den));
  // The divisor is 0 when both parts of the time base are 0, and dividing by it would crash.
  if (g == 0) g = 1;
  line += Printf(", %d/%d", st->time_base.num / g, st->time_base.den / g);
  if (codec) {
    char buf[256];
    avcodec::avcodec_string(buf, sizeof buf, const_cast<AVCodecContext*>(codec), 0);
    line += ": ";
    line += buf;
  }
  // Printed only when the container sets a ratio that differs from the codec's own.
  if (codec && st->sample_aspect_ratio.num && av_cmp_q(st->sample_aspect_ratio, codec->sample_aspect_ratio)) {
    AVRational dar {0, 1};
    // The products are 64-bit so that large pictures do not overflow. For 720x576 with SAR 16:15
    // they are 11520 and 8640, which reduce to DAR 4:3.
    avutil::av_reduce(&dar.num, &dar.den, std::int64_t(codec->width) * st->sample_aspect_ratio.num,
                      std::int64_t(codec->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line += Printf(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dar.num, dar.den);
  }
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (st->avg_frame_rate.num && st->avg_frame_rate.den) line += FormatRateText(av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num && st->r_frame_rate.den) line += FormatRateText(av_q2d(st->r_frame_rate), "tbr");
    // The inverse of the time base is ticks per second: 1/90000 prints as 90k. Checking both parts
    // avoids a division by zero.
    if (st->time_base.num && st->time_base.den) line += FormatRateText(1 / av_q2d(st->time_base), "tbn");
    // FFmpeg 5.1 keeps the codec time base out of the stream record; a context made from the
    // stream's parameters has none (0/1), and then the figure is left out.
    if (codec && codec->time_base.num && codec->time_base.den) line += FormatRateText(1 / av_q2d(codec->time_base), "tbc");
  }
  for (const TDisposition& d : kDispositions)
    if (st->disposition & d.flag) line += d.text;
  if (st->start_time != kNoPtsValue) line += ", start: " + FormatStartText(st->start_time, st->time_base);
  if (st->duration != kNoPtsValue) line += ", duration: " + format_time_text_in_base(st->duration, st->time_base);
  lines.push_back(line);
  DumpMetadata(lines, st->metadata, "  ");
}

std::vector<std::string> DumpFormat(AVFormatContext* ic, const TStreamCodecFn& codecOf) {
  std::vector<std::string> lines;
  lines.push_back("File Name: " + display_file_name(ic->url ? ic->url : ""));
  lines.push_back(std::string("Format Name: ") + (ic->iformat && ic->iformat->name ? ic->iformat->name : ""));
  if (ic->iformat && ic->iformat->long_name) lines.push_back(std::string("Format Long Name: ") + ic->iformat->long_name);
  lines.push_back("File Size: " + format_size_text(input_file_size(ic)));
  DumpMetadata(lines, ic->metadata, "");

  std::string line = "Duration: " + format_time_text(ic->duration);
  if (ic->start_time != kNoPtsValue) line += ", start: " + FormatStartText(ic->start_time, kMicroseconds);
  line += ", bitrate: ";
  // Integer division drops the remainder, so 128999 shows as 128 kb/s.
  line += ic->bit_rate <= 0 ? std::string("N/A") : Printf("%" PRId64 " kb/s", ic->bit_rate / 1000);
  lines.push_back(line);

  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    const AVChapter* ch = ic->chapters[i];
    lines.push_back(Printf("Chapter #%u: ", i) + Printf("start %.6f, ", double(ch->start) * av_q2d(ch->time_base)) +
                    Printf("end %.6f", double(ch->end) * av_q2d(ch->time_base)));
    DumpMetadata(lines, ch->metadata, "  ");
  }

  // Marks streams already printed under a program, so the last loop adds just the others. A stream
  // shared by two programs is printed under both.
  std::vector<bool> shown(ic->nb_streams, false);
  if (ic->nb_programs) {
    unsigned listed = 0;
    for (unsigned j = 0; j < ic->nb_programs; ++j) {
      const AVProgram* p = ic->programs[j];
      const std::string name = metadata_text(p->metadata, "name", "");
      lines.push_back(Printf("Program %d %s", p->id, name.c_str()));
      DumpMetadata(lines, p->metadata, "  ");
      for (unsigned k = 0; k < p->nb_stream_indexes; ++k) {
        const unsigned s = p->stream_index[k];
        // An index beyond the stream array would read outside both streams and shown.
        if (s >= ic->nb_streams) continue;
        DumpStream(lines, ic, int(s), codecOf(int(s)));
        shown[s] = true;
      }
      listed += p->nb_stream_indexes;
    }
    if (listed < ic->nb_streams) lines.push_back("No Program");
  }
  // Without programs nothing is marked, so every stream is listed here, in index order.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!shown[i]) DumpStream(lines, ic, int(i), codecOf(int(i)));
  return lines;
}

}  // namespace vantor
