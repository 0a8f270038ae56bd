#pragma once
// Small media files written inside a test through the pack's bound media libraries: a few frames of
// video (a moving gradient) and/or tones in any container the libraries can write, with tags,
// stream languages and chapters. For tests that need files the shared generated media do not have.
// The libraries must be loaded first.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantor::test {

struct SmallChapter {
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::string title;
};

struct SmallMediaSpec {
  std::string format;  // muxer name ("matroska", "mpegts", "mp4", "wav" ...)
  // Video: none when video_codec is empty.
  std::string video_codec = "mpeg4";
  int width = 64;
  int height = 48;
  int fps = 25;
  int frames = 10;
  int sar_num = 0, sar_den = 1;  // stream sample aspect ratio; 0: unset
  // Audio: one stream per language entry (an empty text: no language tag).
  std::string audio_codec = "pcm_s16le";
  std::vector<std::string> audio_languages;
  int sample_rate = 44100;
  int channels = 2;
  double audio_seconds = 0.4;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<SmallChapter> chapters;
};

// Writes the file; returns an empty text on success, else what failed.
std::string WriteSmallMedia(const std::string& path, const SmallMediaSpec& spec);

}  // namespace vantor::test
