// Writes one picture of a video as a PNG file: thumbnailer FILE OUT.png [SECONDS]
// The decoder component reads the file in this thread; nothing is played.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vantor/decoder/ff_decoder.h>
#include <vantor/decoder/picture_display.h>
#include <vantor/platform/bitmap.h>
#include <vantor/platform/paths.h>
#include <vantor/support/bitmap_png.h>

using namespace vantor;

static int Fail(const std::string& AMsg) {
  std::fprintf(stderr, "thumbnailer: %s\n", AMsg.c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return std::fprintf(stderr, "usage: thumbnailer FILE OUT.png [SECONDS]\n"), 2;
  const auto target = static_cast<std::int64_t>((argc == 4 ? std::atof(argv[3]) : 1.0) * 1000000);

  TFFDecoder decoder;
  if (!decoder.LoadAVLib(ExecutableFolder() + "LibAV")) return Fail(decoder.LastErrMsg());
  if (!decoder.LoadFile(argv[1])) return Fail(decoder.LastErrMsg());
  if (decoder.VideoStreamCount() == 0) return Fail(std::string(argv[1]) + " has no pictures");
  // Seeking lands on a key frame at or before the target; the first picture decoded from there is
  // the thumbnail. A file that cannot seek is thumbnailed from its start.
  if (target > 0) decoder.Seek(target, {sfBackward});
  if (!decoder.Decode()) return Fail(decoder.LastErrMsg());

  TBitmap coded, shown;
  std::string error;
  if (!decoder.CopyToBitmap(&coded)) return Fail(decoder.LastErrMsg());
  // Phones store a turn for the display instead of turning the pictures: write it as a player shows it.
  TurnBitmap(coded, shown, DisplayRotation(decoder));
  if (!SaveBitmapToPNGFile(shown, argv[2], error)) return Fail(error);
  std::printf("%s: %dx%d, picture at %lld us\n", argv[2], shown.Width(), shown.Height(),
              static_cast<long long>(decoder.FrameInfo().PTS));
  return 0;
}
