// Plays a media file with no window and no sound device and prints the player's events until the
// end: headless_events FILE ["OPTIONS"], OPTIONS in FFmpeg's form, for example "-probesize 100000 -threads 1".
// Exit status 0 at the end of the media, 1 when it cannot be played.
#include <cstdint>
#include <cstdio>
#include <string>

#include <vantor/decoder/ff_decoder.h>
#include <vantor/platform/main_thread.h>
#include <vantor/platform/paths.h>
#include <vantor/player/viz_player.h>
#include <vantor/support/logger.h>

using namespace vantor;

namespace {
const char* const kStateNames[] = {"psPlay", "psPause", "psResume", "psStep", "psStop", "psEnd"};
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return std::fprintf(stderr, "usage: headless_events FILE [\"OPTIONS\"]\n"), 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The pack's own messages and the media libraries' output: warnings and worse, to standard error.
  TFFLogger* logger = GetLogger();
  logger->SetLogLevel(llWarning);
  logger->SetOnLog([](void*, std::uint32_t, TLogLevel ALevel, const std::string& AMsg) {
    std::fprintf(stderr, "log %s: %s\n", OptLogLevelName(ALevel), AMsg.c_str());
  });

  TVIZezize player;
  player.SetDisableDisplay(true);  // decode and keep time, show nothing
  player.SetVideoDriver(vdDummy);  // SDL still starts a video driver: one that needs no display
  player.SetAudioDriver(adDummy);  // takes the sound at real time without a device

  bool done = false;
  int status = 0;
  player.SetOnFileOpen([&player](TComponent*, std::int64_t ADuration, int AWidth, int AHeight, int&, int&) {
    // The size is that of the pictures the player decodes: -1 x -1 here, where the display and with it
    // the video are off. The file's own size is in the decoder's information about the open file.
    TFFDecoder* info = player.Decoder();
    if (AWidth < 0 && info->VideoStreamCount() > 0) {
      AWidth = info->FirstVideoStreamInfo().Width;
      AHeight = info->FirstVideoStreamInfo().Height;
    }
    std::printf("open: duration %lld us, %dx%d\n", static_cast<long long>(ADuration), AWidth, AHeight);
  });
  player.SetOnPosition([](TComponent*, std::int64_t APTS) {
    std::printf("position: %lld us\n", static_cast<long long>(APTS));
  });
  player.SetOnState([&](TComponent*, TPlayState AState) {
    std::printf("state: %s\n", kStateNames[AState]);
    done = done || AState == psEnd;
  });
  // The player logs why an open failed (at error level): the logger above has printed it already.
  player.SetOnOpenFailed([&](TComponent*) {
    status = 1;
    done = true;
  });

  if (!player.LoadAVLib(ExecutableFolder() + "LibAV"))
    return std::fprintf(stderr, "headless_events: %s\n", player.LastErrMsg().c_str()), 1;
  // Options apply to the next open only; a stop clears them.
  if (argc == 3 && !player.DefaultOptions(argv[2]))
    return std::fprintf(stderr, "headless_events: options not accepted: %s\n", argv[2]), 2;
  if (!player.TryOpen(argv[1], 0)) return 1;  // logged, as above
  // The events are delivered on the main thread (TriggerEventInMainThread): this loop runs them.
  while (!done) CheckSynchronize(100);
  return status;
}
