// TCustomDecoder: libraries, opening and closing, the option door, the derived counters and the
// error reporting shared by every accessor.
#include "decoder/custom_decoder.h"

#include "support/media_inputs.h"

#include <cstdarg>
#include <cstdio>

#include "decoder/decoder_options.h"
#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/command_line.h"
#include "platform/exception.h"
#include "platform/main_thread.h"
#include "support/error_texts.h"
#include "support/logger.h"
#include "support/wide_path_io.h"
#include "support/wide_path_protocol.h"

namespace vantor {

// Opens a media file or adopts a context opened elsewhere, keeps counters about it and hands out
// one codec context per stream. LoadFile drives the rest: it closes the previous file, opens the
// new one with the stored options, gives the event handler its turn, probes the streams and
// refreshes the counters. FFileHandle tells whether a file is open, and FOwnHandle whether
// CloseFile frees it. Options have to be set after the libraries are loaded and before LoadFile,
// which empties the store again once the open has succeeded or failed.
TCustomDecoder::TCustomDecoder(TComponent* AOwner) : TFFBaseComponent(AOwner), FOptions(std::make_unique<TDecoderOptions>()) {
  RefreshFileInfo();
}

TCustomDecoder::~TCustomDecoder() {
  // Not the virtual one: a subclass has already torn down its own state in its destructor.
  TCustomDecoder::CloseFile();
}

bool TCustomDecoder::AVLibLoaded() const { return FFLoader->Loaded(DecoderLibraries); }

// The option store is set up only after the load has succeeded. On failure the loader's text is
// copied to FLastErrMsg without being logged.
bool TCustomDecoder::LoadAVLib(const TPathFileName& APath) {
  FFLoader->SetLibraryPath(APath);
  if (FFLoader->Load(DecoderLibraries)) {
    FOptions->init_opts();
    return true;
  }
  FLastErrMsg = FFLoader->LastErrMsg();
  return false;
}

void TCustomDecoder::UnloadAVLib() { FFLoader->Unload(DecoderLibraries); }

void TCustomDecoder::CheckAVLib() const { FFLoader->CheckLibAV(DecoderLibraries); }

// Polled by the media library while it blocks. The time limit runs from FLastRead, so a blocking
// call made without stamping it first would be measured from an older start and could be aborted
// at once.
int DecoderInterruptCallback(void* opaque) {
  auto* self = static_cast<TCustomDecoder*>(opaque);
  if (!read_timed_out(self->FLastRead.load(), self->ReadTimeout(), avutil::av_gettime())) return 0;
  GetLogger()->Log(self, llInfo, "connecting/reading timeout");
  return 1;
}

// The previous file is closed before the new one is tried, so a failed load leaves no file open
// rather than the old one. Only the missing-library check comes earlier: when it raises, the
// current file stays as it was.
bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AFormatName) {
  CheckAVLib();
  CloseFile();
  if (!FOptions->Initialized()) FOptions->init_opts();

  // Every way out resets the option store: options apply to one open only.
  auto fail = [this] {
    FOptions->init_opts();
    CloseFile();
    return false;
  };

  const AVInputFormat* fmt = nullptr;
  if (!AFormatName.empty()) {
    // The name is looked up before a context exists, so an unknown format fails without touching
    // the file.
    fmt = avformat::av_find_input_format(AFormatName.c_str());
    if (!fmt) {
      LogErrorFmt(kLibLogError, "Unknown input format: %s", AFormatName.c_str());
      return fail();
    }
  }

  // The context is allocated here rather than left to the open call, because the interrupt
  // callback must be in place before the open starts to block.
  FFileHandle = avformat::avformat_alloc_context();
  if (!FFileHandle) {
    FLastErrMsg = error_text(AFileName, AVERROR(ENOMEM));
    return fail();
  }
  FFileHandle->interrupt_callback.callback = DecoderInterruptCallback;
  FFileHandle->interrupt_callback.opaque = this;
  // Set before the open so that a later failure, such as a failed probe, frees the context through
  // CloseFile. If the open itself fails, the handle is already null and CloseFile skips the
  // freeing.
  FOwnHandle = true;
  FLastRead = avutil::av_gettime();

  // On failure the library frees the context and clears FFileHandle.
  AVDictionary* formatOpts = FOptions->format_opts();
  const int ret = open_input_file(&FFileHandle, media_file_name(AFileName), fmt, &formatOpts);
  // The open call may replace the dictionary, so the store must take the new pointer back. What it
  // holds now are the entries nobody consumed, which the loop below reports.
  FOptions->Setformat_opts(formatOpts);
  if (ret < 0) {
    FLastErrMsg = error_text(AFileName, ret);
    // The library's bare "End of file" does not say that it came while reading the header, where a
    // whole header was expected: an empty or cut file.
    if (ret == AVERROR_EOF) FLastErrMsg += " while reading the header (the file is empty or cut short)";
    return fail();
  }

  const AVDictionaryEntry* t = nullptr;
  while ((t = avutil::av_dict_get(FOptions->format_opts(), "", t, AV_DICT_IGNORE_SUFFIX)))
    GetLogger()->Log(this, llError, "Option %s not found, ignored.", t->key);

  // Asks the library to generate presentation times for packets that lack them.
  FFileHandle->flags |= AVFMT_FLAG_GENPTS;

  if (FOnBeforeFindStreamInfo) {
    if (FTriggerEventInMainThread)
      RunInMainThread([this] { DoBeforeFindStreamInfo(); });
    else
      DoBeforeFindStreamInfo();
  }

  int found;
  try {
    // Probing can add streams and raise nb_streams. The option array was built for the count
    // before the probe, so it has to be freed with that count.
    const unsigned count = FFileHandle->nb_streams;
    AVDictionary** opts = FOptions->stream_info_options(FFileHandle);
    // Stamped again because the open and the event handler may have used up much of the time
    // limit.
    FLastRead = avutil::av_gettime();
    found = avformat::avformat_find_stream_info(FFileHandle, opts);
    TDecoderOptions::free_stream_info_options(opts, count);
  } catch (const std::exception& e) {
    // A malformed stream specifier in the codec options: the open fails, nothing escapes.
    LogError(kLibLogError, AFileName + ": " + e.what());
    return fail();
  }
  if (found < 0) {
    FLastErrMsg = AFileName + ": could not find codec parameters";
    return fail();
  }

  // Probing a short file can run into its end. Clearing the end and error marks keeps later reads
  // from stopping on a state left by the probe.
  if (FFileHandle->pb) {
    FFileHandle->pb->eof_reached = 0;
    FFileHandle->pb->error = 0;
  }
  RefreshFileInfo();
  // The scaler flags must be taken before the next line resets the store. A negative fetch result
  // means there are none to hand over.
  if (FOptions->FetchSwsFlags() >= 0) TakeScalerFlags(FOptions->sws_flags());
  FOptions->init_opts();
  // Set last, since CloseFile clears it: it therefore names a format only while a file loaded with
  // a forced one is open.
  FForceFormat = AFormatName;
  return true;
}

// Codec contexts go first, while the streams they were made from still exist. An adopted context
// is only forgotten. With the handle null, the final refresh puts the counters back to -1, and a
// second call finds nothing left to free.
void TCustomDecoder::CloseFile() {
  FForceFormat.clear();
  FreeStreamCodecs();
  if (FFileHandle && FOwnHandle) close_input_file(&FFileHandle);
  FFileHandle = nullptr;
  FOwnHandle = false;
  RefreshFileInfo();
}

// The same pointer returns before the library check, so it cannot raise. Passing nullptr while a
// file is open closes or forgets that file.
void TCustomDecoder::SetFileHandle(AVFormatContext* Value) {
  if (Value == FFileHandle) return;
  CheckAVLib();
  CloseFile();
  FOwnHandle = false;
  FFileHandle = Value;
  RefreshFileInfo();
}

// Tells "no file" (-1) from "none of that kind" (0). For streams video, audio, audio the audio
// count is 2 with first index 1, while the subtitle count is 0 with first index -1. Data and other
// kinds count only in FStreamCount.
void TCustomDecoder::RefreshFileInfo() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;

  FFileSize = input_file_size(FFileHandle);
  FStreamCount = int(FFileHandle->nb_streams);
  FProgramCount = int(FFileHandle->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (FFileHandle->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++FVideoStreamCount;
        if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
        break;
      default: break;
    }
  }
}

bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
  if (!AVLibLoaded()) {
    LogError(kLibLogError, "FFmpeg libraries not loaded.");
    return false;
  }
  if (!FOptions->Initialized()) FOptions->init_opts();
  return FOptions->opt_default(opt, arg) == 0;
}

// Arguments are read in pairs, and the one after a name is its value even when it starts with a
// dash. "-a 1 x -b" sets a to 1, reports x as invalid and passes b an empty value. Stray words
// such as x do not turn the result false; a refused option does, but the remaining ones are still
// applied.
bool TCustomDecoder::DefaultOptions(const std::string& AOptions) {
  if (AOptions.empty()) return true;
  GetLogger()->Log(this, llInfo, "ParseOptions: " + AOptions);
  const std::vector<std::string> args = SplitCommandLineToVector(AOptions);
  bool result = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
      if (!opt_default(a.substr(1), value)) result = false;
      ++i;
    } else if (avutil::av_log) {
      avutil::av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
    }
  }
  return result;
}

// A later success does not clear the text, so LastErrMsg has meaning only right after a failure.
void TCustomDecoder::LogError(int ALevel, const std::string& AMsg) {
  FLastErrMsg = AMsg;
  GetLogger()->Log(this, LogLevelFromLibrary(ALevel), AMsg);
}

// Text beyond 1023 characters is cut, for instance with a very long format name.
void TCustomDecoder::LogErrorFmt(int ALevel, const char* AFormat, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, AFormat);
  std::vsnprintf(buf, sizeof buf, AFormat, ap);
  va_end(ap);
  LogError(ALevel, buf);
}

void TCustomDecoder::DoBeforeFindStreamInfo() {
  if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, FFileHandle);
}

// The resize moves only the owning slots, not the contexts, so pointers handed out earlier stay
// valid. If no context can be made, the slot stays empty and the next call tries again.
AVCodecContext* TCustomDecoder::StreamCodec(int AIndex) {
  if (!FFileHandle || AIndex < 0 || unsigned(AIndex) >= FFileHandle->nb_streams) return nullptr;
  // Demuxers such as MPEG-TS add streams while reading, so the table grows on demand.
  if (FStreamCodecs.size() < FFileHandle->nb_streams) FStreamCodecs.resize(FFileHandle->nb_streams);
  TCodecContextPtr& ctx = FStreamCodecs[AIndex];
  if (!ctx) ctx.reset(codec_context_for_stream(FFileHandle->streams[AIndex], nullptr));
  return ctx.get();
}

AVDictionary* TCustomDecoder::StreamCodecOptions(int AIndex, const AVCodec* ACodec) {
  if (!FFileHandle || AIndex < 0 || unsigned(AIndex) >= FFileHandle->nb_streams) return nullptr;
  if (!FOptions->Initialized()) FOptions->init_opts();
  return FOptions->filter_codec_options(FFileHandle, FFileHandle->streams[AIndex], ACodec);
}

void TCustomDecoder::FreeStreamCodecs() { FStreamCodecs.clear(); }

}  // namespace vantor
