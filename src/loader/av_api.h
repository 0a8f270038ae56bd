#pragma once
// The bound entry points of the media libraries, SoundTouch, libass and the C run-time.
//
// Every function the pack calls in those libraries is a process-wide code pointer named like the
// exported function, in a namespace per library (vantor::avcodec::avcodec_open2 ...), so it never
// collides with the headers' declarations. The pointers are typed from the real declarations
// (decltype), filled when the loader binds the library and emptied when it unbinds it. The lists live
// in entries/<library>.inc, one line per entry, in binding order.
//
// Internal header: include it only from .cpp files.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <SoundTouchDLL.h>

#include "loader/ass_decl.h"

#define VANTOR_DECLARE_ENTRY(name) inline decltype(&::name) name = nullptr;
#define VANTOR_DECLARE_TYPED_ENTRY(name, ...) inline std::type_identity_t<__VA_ARGS__> name = nullptr;

#define VANTOR_ENTRY(name) VANTOR_DECLARE_ENTRY(name)
#define VANTOR_TYPED_ENTRY(name, ...) VANTOR_DECLARE_TYPED_ENTRY(name, __VA_ARGS__)
#define VANTOR_OPTIONAL_ENTRY(name, ...) VANTOR_DECLARE_TYPED_ENTRY(name, __VA_ARGS__)

namespace vantor::avutil {
#include "loader/entries/avutil.inc"
}
namespace vantor::avformat {
#include "loader/entries/avformat.inc"
}
namespace vantor::avcodec {
#include "loader/entries/avcodec.inc"
}
namespace vantor::avfilter {
#include "loader/entries/avfilter.inc"
}
namespace vantor::swresample {
#include "loader/entries/swresample.inc"
}
namespace vantor::swscale {
#include "loader/entries/swscale.inc"
}
namespace vantor::avdevice {
#include "loader/entries/avdevice.inc"
}
namespace vantor::soundtouch {
#include "loader/entries/soundtouch.inc"
}
namespace vantor::libc {
#include "loader/entries/libc.inc"
}
namespace vantor::ass {
#include "loader/entries/ass.inc"
}

#undef VANTOR_ENTRY
#undef VANTOR_TYPED_ENTRY
#undef VANTOR_OPTIONAL_ENTRY
#undef VANTOR_DECLARE_ENTRY
#undef VANTOR_DECLARE_TYPED_ENTRY

namespace vantor {

// Small routines of the binding modules that other modules call.

// Number of elements before `term` in a list of `elsize`-byte integers.
unsigned int_list_length(const void* list, unsigned elsize, uint64_t term);
// Sets a binary list option; -22 (invalid argument) when the list's byte size would overflow an int.
int set_int_list_option(void* obj, const char* name, const void* list, unsigned elsize, uint64_t term, int flags);
// Integer part of log2(v); 0 for 0 and 1.
int log2_floor(unsigned v);

}  // namespace vantor
