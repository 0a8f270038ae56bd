#pragma once
// The decoder component's one door to the option store: every call the component makes on stored
// options goes through here, so that the store can change behind it without touching the component.
//
// Interim: until the pack's option store (TFFOptions) is available on this branch, this keeps the
// two dictionaries the decoder needs itself (container and codec options, routed by asking the
// libraries' own option tables) and carries no scaler or resampler options.
//
// Threads: used by the thread that uses its decoder; no lock.
#include <cstdint>
#include <string>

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
  // False until init_opts has run once since construction.
  bool Initialized() const { return FInitialized; }
  // 0, or the libraries' "option not found" code when no layer knows the option, or another negative
  // code when the value is refused.
  int opt_default(const std::string& opt, const std::string& arg);

  // The container options handed to the open; the open replaces the dictionary with what it left.
  AVDictionary** format_opts() { return &Fformat_opts; }
  // One dictionary per stream for the probe, freed with free_stream_info_options (count: streams).
  AVDictionary** stream_info_options(AVFormatContext* ic);
  static void free_stream_info_options(AVDictionary** opts, unsigned count);
  // The codec options for one stream decoded by `codec`, a new dictionary for the caller.
  AVDictionary* filter_codec_options(AVFormatContext* ic, AVStream* st, const AVCodec* codec);
  // 0 or more: scaler flags were given and sws_flags() holds them; negative: none.
  int FetchSwsFlags();
  std::uint32_t sws_flags() const { return Fsws_flags; }

private:
  void Free();
  bool FInitialized = false;
  std::uint32_t Fsws_flags = 4;  // SWS_BICUBIC
  AVDictionary* Fformat_opts = nullptr;
  AVDictionary* Fcodec_opts = nullptr;
};

}  // namespace vantor
