#pragma once
// TCustomDecoder: the non-visual component that opens a media file with the media libraries without
// playing it and reports what is in it (format, size, duration, tags, chapters, programs and, per
// stream, codec, timing and picture or sound parameters), also as a multi-line text. It either opens
// a file itself (LoadFile) or adopts a format context someone else opened (SetFileHandle); an adopted
// context is never closed here. TFFDecoder derives from it and adds picture and sound decoding.
//
//   no file --LoadFile / SetFileHandle--> file open --CloseFile / failed LoadFile / destroy /
//                                                     SetFileHandle(other)--> no file
//
// Threads: one thread at a time uses the component (normally the main thread); it takes no lock.
// The interrupt callback runs in the thread that is blocked inside the media library and only reads
// FLastRead (atomic) and ReadTimeout.
//
// Failures: operations return false (or reset records) and keep the text in LastErrMsg; only
// LoadFile and SetFileHandle raise, with "Library %s not loaded.", when the libraries are missing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/media_info.h"
#include "loader/my_utils.h"
#include "support/av_owned.h"
#include "support/base_component.h"
#include "support/component_events.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;

namespace vantor {

class TDecoderOptions;

// The media libraries' log levels that LogError takes (AV_LOG_ERROR, AV_LOG_WARNING, AV_LOG_INFO).
inline constexpr int kLibLogError = 16;
inline constexpr int kLibLogWarning = 24;
inline constexpr int kLibLogInfo = 32;


class TCustomDecoder : public TFFBaseComponent {
public:
  explicit TCustomDecoder(TComponent* AOwner = nullptr);
  ~TCustomDecoder() override;
  std::string ClassName() const override { return "TCustomDecoder"; }

  // --- Libraries
  bool AVLibLoaded() const;
  // Sets the loader's library folder and loads DecoderLibraries; failure copies the loader's text.
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib();

  // --- Files
  // Opens a file (with a forced input format when AFormatName is not empty). Raises when the
  // libraries are not loaded; every other failure returns false with LastErrMsg set.
  bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = std::string());
  // Forgets the file; closes the context only when this decoder opened it.
  virtual void CloseFile();

  AVFormatContext* FileHandle() const { return FFileHandle; }
  // Adopts a context opened elsewhere (the player's); the same context again does nothing.
  virtual void SetFileHandle(AVFormatContext* Value);

  // --- Options for the next LoadFile only (the store is reset after every LoadFile)
  bool opt_default(const std::string& opt, const std::string& arg);
  bool DefaultOptions(const std::string& AOptions);

  // --- Information (accessors never raise; failures are logged and stored in LastErrMsg)
  TPathFileName FileName();
  std::int64_t FileSize() const { return FFileSize; }
  std::string ForceFormat() const { return FForceFormat; }
  std::string FormatName();
  std::string FormatLongName();
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
  bool IsAudioStream(int AStreamIndex);
  bool IsVideoStream(int AStreamIndex);
  bool IsSubtitleStream(int AStreamIndex);

  TFileStreamInfo FileStreamInfo();
  // The information text, each line ended by "\r\n"; empty without a file.
  std::string FileInfoText();

  // Index -1: the first stream of that kind.
  TAudioStreamInfo AudioStreamInfos(int Index);
  TVideoStreamInfo VideoStreamInfos(int Index);
  TSubtitleStreamInfo SubtitleStreamInfos(int Index);
  TAudioStreamInfo FirstAudioStreamInfo() { return AudioStreamInfos(-1); }
  TVideoStreamInfo FirstVideoStreamInfo() { return VideoStreamInfos(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return SubtitleStreamInfos(-1); }
  TProgramInfo Programs(int Index);

  std::string LastErrMsg() const { return FLastErrMsg; }

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
  // Fired after the input is opened and before the streams are probed.
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) { FOnBeforeFindStreamInfo = std::move(Value); }

protected:
  // Recomputes the file size, the stream and program counts and the first stream indices (-1 each
  // while no file is open).
  virtual void RefreshFileInfo();

  // Stores the text in LastErrMsg and logs it with this component as sender; ALevel is a media
  // library level (kLibLogError, kLibLogWarning, kLibLogInfo).
  void LogError(int ALevel, const std::string& AMsg);
  void LogErrorFmt(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
  // Raises Exception("Library %s not loaded.") unless DecoderLibraries are loaded.
  void CheckAVLib() const;
  void DoBeforeFindStreamInfo();

  // The decoder-side codec context of stream AIndex, made from the stream's codec parameters on first
  // use (FFmpeg 5.1 streams carry none) and owned here until CloseFile or a new context; nullptr for
  // an index outside the file's streams or when none can be made. A subclass opens it for decoding.
  AVCodecContext* StreamCodec(int AIndex);
  // The codec options of the option store that apply to stream AIndex decoded by ACodec, as a new
  // dictionary the caller frees (nullptr when none). Valid between option changes and LoadFile; the
  // store is reset after every LoadFile, so a subclass reads them when it opens a decoder.
  AVDictionary* StreamCodecOptions(int AIndex, const AVCodec* ACodec);
  // Called by a successful LoadFile when the options carried picture-scaler flags ("sws_flags");
  // TFFDecoder hands them to its format converter.
  virtual void TakeScalerFlags(std::uint32_t /*AFlags*/) {}

  friend int DecoderInterruptCallback(void* opaque);

  AVFormatContext* FFileHandle = nullptr;
  std::unique_ptr<TDecoderOptions> FOptions;
  bool FOwnHandle = false;
  std::string FLastErrMsg;
  std::string FForceFormat;
  std::int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  // av_gettime() when the last blocking open, probe, read or seek began. Written by the thread using
  // the component before each blocking call, read by the interrupt callback in that same call.
  std::atomic<std::int64_t> FLastRead {0};
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

  // Shared first steps of the stream accessors and selectors: the index of a stream of `codecType`
  // (a negative Index means the first such stream) or -1, reported.
  int CheckStreamIndex(int Index, int codecType, const char* noStreamText, const char* wrongKindText);

private:
  void FreeStreamCodecs();
  bool IsStreamOfType(int AStreamIndex, int codecType);

  std::vector<TCodecContextPtr> FStreamCodecs;  // one slot per stream, empty until used
};

// The read-timeout check handed to the media libraries: 0 goes on, 1 aborts the blocking call.
int DecoderInterruptCallback(void* opaque);

}  // namespace vantor
