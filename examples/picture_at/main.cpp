// Shows the picture at a time exactly, then the one before it, with a text subtitle file drawn into
// them, without a window or a sound device: picture_at MEDIA SECONDS [SUBTITLES]. Prints each
// picture's time and size. Exit status 0 when both pictures were shown, 1 otherwise.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <vantor/platform/bitmap.h>
#include <vantor/platform/main_thread.h>
#include <vantor/platform/paths.h>
#include <vantor/player/viz_player.h>

using namespace vantor;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return std::fprintf(stderr, "usage: picture_at MEDIA SECONDS [SUBTITLES]\n"), 2;
  const std::string media = argv[1];
  const std::int64_t target = std::llround(std::stod(argv[2]) * 1000000.0);
  const std::string subtitles = argc == 4 ? argv[3] : "";  // empty: none

  TVIZezize player;
  player.SetVideoDriver(vdDummy);  // the pictures are still decoded and shown, into memory
  player.SetAudioDriver(adDummy);  // takes the sound at real time without a device
  if (!player.LoadAVLib(ExecutableFolder() + "LibAV"))
    return std::fprintf(stderr, "picture_at: %s\n", player.LastErrMsg().c_str()), 1;

  player.SetSubtitleFile(subtitles);
  if (!player.TryOpen(media, 0)) return 1;
  // SubtitleStreamIndex() is now the number of streams in the media: the file is the choice after them

  // The first picture on screen (events and waits are served on this, the main thread, meanwhile).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::int64_t first = -1;
  while (player.CurrentFrame(first), first < 0 && std::chrono::steady_clock::now() < deadline) CheckSynchronize(20);
  if (first < 0) return std::fprintf(stderr, "picture_at: no picture shown\n"), 1;

  player.Pause();
  player.Seek(target, TSeekFlags{sfExact}, true);  // the picture shown at the target
  std::int64_t pts;
  TBitmap* picture = player.CurrentFrame(pts);  // that picture; pts is the target
  std::printf("at %lld us: %dx%d\n", static_cast<long long>(pts), picture->Width(), picture->Height());
  if (!player.StepBack(true)) return std::fprintf(stderr, "picture_at: no picture before it\n"), 1;
  picture = player.CurrentFrame(pts);
  std::printf("one back, at %lld us: %dx%d\n", static_cast<long long>(pts), picture->Width(), picture->Height());
  return 0;
}
