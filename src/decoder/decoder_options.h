#pragma once
// The decoder component's one door to the option store: every call the component makes on stored
// options goes through here, so that the store can change behind it without touching the component.
//
// Behind it is the pack's option store (TFFOptions) with its per-stream codec option filtering.
//
// Threads: used by the thread that uses its decoder; no lock.
#include <cstdint>
#include <string>

#include "support/options.h"

struct AVCodec;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;

namespace vantor {

class TDecoderOptions {
public:
  TDecoderOptions();
  ~TDecoderOptions();
  TDecoderOptions(const TDecoderOptions&) = delete;
  TDecoderOptions& operator=(const TDecoderOptions&) = delete;

  // Empties the store (the libraries must be loaded for the dictionaries to be freed).
  void init_opts();
  // False until init_opts has run once since construction (the store has no scaler dictionary yet).
  bool Initialized() const { return FStore.sws_dict() != nullptr; }
  // 0, or the libraries' "option not found" code when no layer knows the option, or another negative
  // code when the value is refused.
  int opt_default(const std::string& opt, const std::string& arg);

  // The container options handed to the open. The open replaces the dictionary with what it left
  // unconsumed, which is stored back (the store then owns it).
  AVDictionary* format_opts() const { return FStore.format_opts(); }
  void Setformat_opts(AVDictionary* value) { FStore.Setformat_opts(value); }
  // One dictionary per stream for the probe, freed with free_stream_info_options (count: streams).
  AVDictionary** stream_info_options(AVFormatContext* ic);
  static void free_stream_info_options(AVDictionary** opts, unsigned count);
  // The codec options for one stream decoded by `codec`, a new dictionary for the caller. Raises
  // Exception("invalid stream specification") for a malformed specifier.
  AVDictionary* filter_codec_options(AVFormatContext* ic, AVStream* st, const AVCodec* codec);
  // 0 or more: sws_flags() holds the scaler flags to use; negative: the given flags were refused.
  int FetchSwsFlags() { return FStore.FetchSwsFlags(); }
  std::uint32_t sws_flags() const { return FStore.sws_flags(); }

private:
  TFFOptions FStore;
};

}  // namespace vantor
