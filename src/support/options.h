#pragma once
// TFFOptions: the store of media-library options that a player or decoder component hands to the
// libraries when it opens a media. Options are set by name and value, the way the libraries' own
// command-line tools take them ("-threads 2", "-b:v 1M"), routed to the layer that knows them
// (codec, container, picture scaler, audio resampler) and kept in that layer's dictionary.
//
// Threads: the object has no lock. The owning component's thread sets options before an open; while
// a media is being opened the engine's demultiplexing and decoding threads only read the
// dictionaries. Options must therefore not be changed while an open is running.
//
// All operations except construction, destruction and uninit_opts need the media libraries loaded.
#include <cstdint>
#include <string>

#include "support/option_parse.h"

struct AVDictionary;

namespace vantor {

// The media libraries' "option not found" code (FFERRTAG(0xF8,'O','P','T')), for callers that do not
// include the libraries' headers; where those came first their macro of the same value stands.
#ifndef AVERROR_OPTION_NOT_FOUND
constexpr int AVERROR_OPTION_NOT_FOUND = static_cast<int>(0xABAFB008u);
#endif

// Text of the last failure of opt_default or parse_options, shared by every TFFOptions object. They
// set it and never clear it; the last failing call wins.
std::string option_error_text();
// Used by the option store's own routines.
void SetOptionErrorText(const std::string& text);

class TFFOptions {
public:
  TFFOptions();
  ~TFFOptions();
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;

  // Frees the five dictionaries (nothing when the dictionary functions are not bound).
  void uninit_opts();
  // uninit_opts, then the scaler dictionary gets "flags" = "bicubic".
  void init_opts();

  // Routes one option to the layers that know it. 0 on success; AVERROR_OPTION_NOT_FOUND when no
  // layer knows it (option_error_text unchanged); -22 for the scaler's size/format options or the
  // failure code of a scaler/resampler that refuses the value (option_error_text set).
  int opt_default(const std::string& opt, const std::string& arg);

  // Evaluates a "sws_flags" entry of the scaler dictionary into sws_flags(); 0, or the negative
  // error of the evaluation.
  int FetchSwsFlags();

  void init_parse_context();
  void uninit_parse_context();
  // Parses argv[0..argc) against `options` (ended by a definition with a null name) into
  // OptionParseContext(); unknown names go through opt_default. `optctx` and `inout` are not used.
  // 0 on success, a negative code otherwise. Parsing twice without init_parse_context in between
  // raises an Exception (the file group already holds dictionaries).
  int parse_options(void* optctx, int argc, const char* const* argv, const TOptionDef* options,
                    const char* inout, bool AReturnOnInvalidOption);

  std::uint32_t sws_flags() const { return Fsws_flags; }
  void Setsws_flags(std::uint32_t value) { Fsws_flags = value; }
  // Dictionary properties: nullptr is an empty dictionary. A setter stores the pointer and the object
  // owns it from then on; it does not free the previous one, so that a caller can hand a dictionary
  // to a library call that replaces it and store the result back.
  AVDictionary* sws_dict() const { return Fsws_dict; }
  void Setsws_dict(AVDictionary* value) { Fsws_dict = value; }
  AVDictionary* swr_opts() const { return Fswr_opts; }
  void Setswr_opts(AVDictionary* value) { Fswr_opts = value; }
  AVDictionary* format_opts() const { return Fformat_opts; }
  void Setformat_opts(AVDictionary* value) { Fformat_opts = value; }
  AVDictionary* codec_opts() const { return Fcodec_opts; }
  void Setcodec_opts(AVDictionary* value) { Fcodec_opts = value; }
  AVDictionary* resample_opts() const { return Fresample_opts; }
  void Setresample_opts(AVDictionary* value) { Fresample_opts = value; }
  TOptionParseContext* OptionParseContext() { return &Foctx; }

private:
  std::uint32_t Fsws_flags = 4;  // SWS_BICUBIC
  AVDictionary* Fsws_dict = nullptr;
  AVDictionary* Fswr_opts = nullptr;
  AVDictionary* Fformat_opts = nullptr;
  AVDictionary* Fcodec_opts = nullptr;
  AVDictionary* Fresample_opts = nullptr;  // nothing routes here; kept, cleared and handed over
  TOptionParseContext Foctx;
};

}  // namespace vantor
