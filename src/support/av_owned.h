#pragma once
// Owning pointers for media-library objects held by classes whose headers a host includes: the
// deleters are declared here without the libraries' headers and defined over the loader's free
// functions (support/av_ptr.h) in av_owned.cpp.
#include <memory>

struct AVCodecContext;
struct SwsContext;

namespace vantor {

struct TCodecContextFree {
  void operator()(AVCodecContext* ctx) const;
};
struct TSwsContextFree {
  void operator()(SwsContext* ctx) const;
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextFree>;

}  // namespace vantor
