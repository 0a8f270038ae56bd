#include "loader/bindings.h"

#include <array>
#include <vector>

#include "loader/av_api.h"

namespace vantor::bindings {

const int kAvCodecMajor = LIBAVCODEC_VERSION_MAJOR;
const int kAvDeviceMajor = LIBAVDEVICE_VERSION_MAJOR;
const int kAvFilterMajor = LIBAVFILTER_VERSION_MAJOR;
const int kAvFormatMajor = LIBAVFORMAT_VERSION_MAJOR;
const int kAvUtilMajor = LIBAVUTIL_VERSION_MAJOR;
const int kSwResampleMajor = LIBSWRESAMPLE_VERSION_MAJOR;
const int kSwScaleMajor = LIBSWSCALE_VERSION_MAJOR;

// Each library's entries are bound in list order; the first missing required entry raises, and the
// loader then releases the library, so a partly bound table is never used. Unbinding empties them all.
#define VANTOR_ENTRY(name) BindEntryPoint(libName, handle, #name, name);
#define VANTOR_TYPED_ENTRY(name, ...) BindEntryPoint(libName, handle, #name, name);
#define VANTOR_OPTIONAL_ENTRY(name, ...) BindEntryPoint(libName, handle, #name, name, true);

namespace {

struct EntryInfo {
  const char* name;
  void* const* variable;
  bool optional;
};

void Bind_avutil(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::avutil;
#include "loader/entries/avutil.inc"
}
void Bind_avformat(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::avformat;
#include "loader/entries/avformat.inc"
}
void Bind_avcodec(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::avcodec;
#include "loader/entries/avcodec.inc"
}
void Bind_avfilter(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::avfilter;
#include "loader/entries/avfilter.inc"
}
void Bind_swresample(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::swresample;
#include "loader/entries/swresample.inc"
}
void Bind_swscale(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::swscale;
#include "loader/entries/swscale.inc"
}
void Bind_avdevice(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::avdevice;
#include "loader/entries/avdevice.inc"
}
void Bind_soundtouch(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::soundtouch;
#include "loader/entries/soundtouch.inc"
}
void Bind_libc(const TPathFileName& libName, TLibHandle handle) {
  using namespace vantor::libc;
#include "loader/entries/libc.inc"
}

#undef VANTOR_ENTRY
#undef VANTOR_TYPED_ENTRY
#undef VANTOR_OPTIONAL_ENTRY
#define VANTOR_ENTRY(name) name = nullptr;
#define VANTOR_TYPED_ENTRY(name, ...) name = nullptr;
#define VANTOR_OPTIONAL_ENTRY(name, ...) name = nullptr;

void Clear_avutil() {
  using namespace vantor::avutil;
#include "loader/entries/avutil.inc"
}
void Clear_avformat() {
  using namespace vantor::avformat;
#include "loader/entries/avformat.inc"
}
void Clear_avcodec() {
  using namespace vantor::avcodec;
#include "loader/entries/avcodec.inc"
}
void Clear_avfilter() {
  using namespace vantor::avfilter;
#include "loader/entries/avfilter.inc"
}
void Clear_swresample() {
  using namespace vantor::swresample;
#include "loader/entries/swresample.inc"
}
void Clear_swscale() {
  using namespace vantor::swscale;
#include "loader/entries/swscale.inc"
}
void Clear_avdevice() {
  using namespace vantor::avdevice;
#include "loader/entries/avdevice.inc"
}
void Clear_soundtouch() {
  using namespace vantor::soundtouch;
#include "loader/entries/soundtouch.inc"
}
void Clear_libc() {
  using namespace vantor::libc;
#include "loader/entries/libc.inc"
}

#undef VANTOR_ENTRY
#undef VANTOR_TYPED_ENTRY
#undef VANTOR_OPTIONAL_ENTRY
#define VANTOR_ENTRY(name) {#name, reinterpret_cast<void* const*>(&name), false},
#define VANTOR_TYPED_ENTRY(name, ...) {#name, reinterpret_cast<void* const*>(&name), false},
#define VANTOR_OPTIONAL_ENTRY(name, ...) {#name, reinterpret_cast<void* const*>(&name), true},

const std::vector<EntryInfo>& Table(TLibrary lib) {
  static const std::vector<EntryInfo> tables[kLibraryCount] = {
      [] { using namespace vantor::avcodec; return std::vector<EntryInfo>{
#include "loader/entries/avcodec.inc"
      }; }(),
      [] { using namespace vantor::avdevice; return std::vector<EntryInfo>{
#include "loader/entries/avdevice.inc"
      }; }(),
      [] { using namespace vantor::avfilter; return std::vector<EntryInfo>{
#include "loader/entries/avfilter.inc"
      }; }(),
      [] { using namespace vantor::avformat; return std::vector<EntryInfo>{
#include "loader/entries/avformat.inc"
      }; }(),
      [] { using namespace vantor::avutil; return std::vector<EntryInfo>{
#include "loader/entries/avutil.inc"
      }; }(),
      [] { using namespace vantor::swresample; return std::vector<EntryInfo>{
#include "loader/entries/swresample.inc"
      }; }(),
      [] { using namespace vantor::swscale; return std::vector<EntryInfo>{
#include "loader/entries/swscale.inc"
      }; }(),
      [] { using namespace vantor::libc; return std::vector<EntryInfo>{
#include "loader/entries/libc.inc"
      }; }(),
      [] { using namespace vantor::soundtouch; return std::vector<EntryInfo>{
#include "loader/entries/soundtouch.inc"
      }; }(),
  };
  return tables[lib];
}

#undef VANTOR_ENTRY
#undef VANTOR_TYPED_ENTRY
#undef VANTOR_OPTIONAL_ENTRY

}  // namespace

// FFmpeg 5.1 registers its codecs, formats and filters by itself: the older generation's
// avcodec_register_all, av_register_all and avfilter_register_all no longer exist and are not called.

std::vector<BoundEntry> BoundEntries(TLibrary lib) {
  std::vector<BoundEntry> result;
  for (const EntryInfo& e : Table(lib)) result.push_back({e.name, *e.variable, e.optional});
  return result;
}

void FixupAvCodec(const TPathFileName& libName, TLibHandle handle) { Bind_avcodec(libName, handle); }
void UnfixAvCodec() { Clear_avcodec(); }

void FixupAvDevice(const TPathFileName& libName, TLibHandle handle) {
  Bind_avdevice(libName, handle);
  avdevice::avdevice_register_all();
}
void UnfixAvDevice() { Clear_avdevice(); }

void FixupAvFilter(const TPathFileName& libName, TLibHandle handle) { Bind_avfilter(libName, handle); }
void UnfixAvFilter() { Clear_avfilter(); }

void FixupAvFormat(const TPathFileName& libName, TLibHandle handle) {
  Bind_avformat(libName, handle);
  avformat::avformat_network_init();
}
void UnfixAvFormat() {
  if (avformat::avformat_network_deinit) avformat::avformat_network_deinit();
  Clear_avformat();
}

void FixupAvUtil(const TPathFileName& libName, TLibHandle handle) { Bind_avutil(libName, handle); }
void UnfixAvUtil() { Clear_avutil(); }

void FixupSwResample(const TPathFileName& libName, TLibHandle handle) { Bind_swresample(libName, handle); }
void UnfixSwResample() { Clear_swresample(); }

void FixupSwScale(const TPathFileName& libName, TLibHandle handle) { Bind_swscale(libName, handle); }
void UnfixSwScale() { Clear_swscale(); }

void FixupLibC(const TPathFileName& libName, TLibHandle handle) { Bind_libc(libName, handle); }
void UnfixLibC() { Clear_libc(); }

void FixupSoundTouch(const TPathFileName& libName, TLibHandle handle) { Bind_soundtouch(libName, handle); }
void UnfixSoundTouch() { Clear_soundtouch(); }

}  // namespace vantor::bindings

namespace vantor {

unsigned int_list_length(const void* list, unsigned elsize, uint64_t term) {
  return avutil::av_int_list_length_for_size(elsize, list, term);
}

int set_int_list_option(void* obj, const char* name, const void* list, unsigned elsize, uint64_t term, int flags) {
  const unsigned count = int_list_length(list, elsize, term);
  if (static_cast<double>(count) > 2147483647.0 / elsize) return -22;  // AVERROR(EINVAL)
  return avutil::av_opt_set_bin(obj, name, static_cast<const uint8_t*>(list), static_cast<int>(count * elsize),
                                flags);
}

int log2_floor(unsigned v) {
  static const auto kLog2Table = [] {
    std::array<unsigned char, 256> t {};
    for (int i = 2; i < 256; ++i) t[i] = static_cast<unsigned char>(t[i / 2] + 1);
    return t;
  }();
  int n = 0;
  if (v & 0xffff0000u) {
    v >>= 16;
    n += 16;
  }
  if (v & 0xff00u) {
    v >>= 8;
    n += 8;
  }
  return n + kLog2Table[v];
}

}  // namespace vantor
