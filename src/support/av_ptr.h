#pragma once
// Owning pointers for objects of the media libraries and SDL.
//
// The libraries are bound at run time, so their free functions are code-pointer variables of the
// loader (vantor::avutil::av_frame_free ...), not functions. One deleter template takes the address of
// such a variable and calls through it, whether the free function takes the object (sws_freeContext)
// or the address of the caller's pointer (av_frame_free, avfilter_graph_free). A pointer whose library
// has been unbound meanwhile is left alone: nothing could free it any more, and the loader refuses to
// unload while a playback or an open holds such objects.
//
//   TAVPtr<AVFrame, &avutil::av_frame_free> frame(avutil::av_frame_alloc());
#include <memory>
#include <type_traits>

namespace vantor {

template <auto* Entry>
struct TAVDeleter {
  template <class T>
  void operator()(T* p) const {
    if (!p || !*Entry) return;
    if constexpr (std::is_invocable_v<decltype(*Entry), T**>) {
      (*Entry)(&p);
    } else {
      (*Entry)(p);
    }
  }
};

template <class T, auto* Entry>
using TAVPtr = std::unique_ptr<T, TAVDeleter<Entry>>;

}  // namespace vantor
