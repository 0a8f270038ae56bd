#pragma once
// TFFDecoder: the decoder component with random access to the pictures and sound of a file that it
// opened itself. It seeks by time or byte position, decodes the next picture of a video stream (or
// the next picture or sound chunk of either kind), steps to the next key frame, back to the previous
// key frame or back by one picture, keeps the last picture in its own buffer (FrameInfo) and turns it
// into a bitmap through its format converter. Sound is converted to one fixed output format
// (interleaved signed 16-bit, by default 2 channels at 44100 Hz) and handed out a packet's worth at a
// time (DecodeAudio, WaveInfo) or as a byte stream of any read size (ReadAudio).
//
// Decoding is synchronous in the caller's thread, one packet at a time, with no queues or threads of
// its own; the codec decodes ahead on its frame threads (VideoThreads).
//
//   LoadFile --> first Decode chooses the stream and opens its codec --> Decode ... -->
//   read fails: the end-of-stream request drains the codec (FEOFpkt) --> read fails again: FEOF
//   Seek clears FEOF and FEOFpkt, flushes the codecs and drops the held picture and sound.
//
// Files: ff_decoder.cpp (the class, stream choice, seeking, bitmaps), frame_decoding.cpp (pictures
// and key-frame steps), audio_decoding.cpp (sound), support/decode_step.h (the send/receive step).
//
// Threads: one thread at a time; no lock. The read-timeout interrupt is re-armed (FLastRead) before
// every blocking read and seek.
#include <cstdint>
#include <memory>
#include <string>

#include "decoder/custom_decoder.h"
#include "support/av_picture.h"
#include "support/seek_flags.h"

struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace vantor {

class TBitmap;
class TFormatConverter;
struct TDIB;
struct TDecodeStep;

// The last decoded picture.
struct TFrameInfo {
  int PixFmt = -1;  // AVPixelFormat number
  int Width = -1;
  int Height = -1;
  bool IsKeyFrame = false;
  bool IsInterlaced = false;
  bool IsTopFieldFirst = false;
  int PictureType = 0;  // AVPictureType number
  int ColorSpace = 2;   // AVColorSpace of the picture (2: unspecified)
  int ColorRange = 0;   // AVColorRange of the picture (0: unspecified)
  // Microseconds from the stream's start, or kNoPtsValue.
  std::int64_t PTS = kNoPtsValue;
  // Stamps of the packet that completed the picture, in the stream's time base.
  std::int64_t OriginalDTS = kNoPtsValue;
  std::int64_t OriginalPTS = kNoPtsValue;
  int StreamIndex = -1;
  std::int64_t Position = -1;  // byte position of that packet in the file
  bool Ready = false;          // a picture is held
  // Planes of the held picture: the codec's frame, held by reference, or (deinterlaced pictures)
  // the private copy in Buffer.
  TAVPicture Picture;
  std::uint8_t* Buffer = nullptr;  // the private picture buffer; kept across pictures, grown when needed
  int Size = 0;                    // its size in bytes
  AVFrame* Frame = nullptr;        // the frame record the picture was copied from
};

// The last chunk of converted sound.
struct TWaveInfo {
  int Channels = 0;
  int SampleRate = 0;
  int SampleFormat = 0;  // AVSampleFormat number of the output
  int BytesPerSample = 0;
  int BytesPerSecond = 0;
  std::int64_t PTS = kNoPtsValue;  // microseconds from the stream's start
  std::int64_t OriginalDTS = kNoPtsValue;
  std::int64_t OriginalPTS = kNoPtsValue;
  int StreamIndex = -1;
  bool Ready = false;
  std::uint8_t* Buffer = nullptr;  // the output buffer (owned by the decoder)
  int Size = 0;                    // bytes of sound in it
  std::int64_t Duration = kNoPtsValue;  // microseconds
};

// The format of the decoded sound frames as last seen, and the resampler built for it.
struct TAudioParam {
  int freq = -1;
  int channels = -1;
  std::int64_t channel_layout = 0;  // channel mask
  int fmt = -1;                     // AVSampleFormat number
  SwrContext* swr_ctx = nullptr;
  int st_idx = -1;
};

enum TDecodeType : int { dtBoth, dtVideo, dtAudio };
enum TDecodeResult : int { drVideo, drAudio, drError };

class TFFDecoder : public TCustomDecoder {
public:
  explicit TFFDecoder(TComponent* AOwner = nullptr);
  ~TFFDecoder() override;
  std::string ClassName() const override { return "TFFDecoder"; }

  void CloseFile() override;
  // APTS in microseconds, or in bytes with sfByte.
  virtual bool Seek(std::int64_t APTS, TSeekFlags ASeekFlags);
  virtual void FreeResampler();

  // Frame-exact positioning: holds the picture shown at APTS (microseconds from the start: the last
  // picture whose time is not after APTS, or the first picture for a time before it), so that
  // FrameInfo and CopyToBitmap give that picture and the next Decode the one after it. Times within
  // a millisecond (at most half a picture interval) count as equal, as containers round them.
  bool SeekExact(std::int64_t APTS);

  // --- Pictures (frame_decoding.cpp). Index -1: the chosen or the first video stream.
  bool Decode(int AStreamIndex = -1);
  TDecodeResult Decode(TDecodeType AType);
  bool DecodeNextKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousFrame(int AStreamIndex = -1);

  // The held picture as a bitmap (a copy in ABitmap), or as the converter's bitmap description
  // (valid until the next conversion; nullptr on failure).
  bool CopyToBitmap(TBitmap* ABitmap);
  const TDIB* GetBitmapPtr();

  int BitmapBitsPixel() const;
  void SetBitmapBitsPixel(int Value);
  // Decoder threads for pictures: 0 (the default) lets the codec choose by the processor count, 1
  // decodes in the caller's thread only. Takes effect when the video decoder is next opened.
  int VideoThreads() const { return FVideoThreads; }
  void SetVideoThreads(int Value) { FVideoThreads = Value < 0 ? 0 : Value; }
  // Pictures that are not key frames are dropped before decoding: Decode then steps from key frame to
  // key frame without seeking (a thumbnail strip, a key-frame index).
  bool SkipNonKeyFrames() const { return FSkipNonKeyFrames; }
  void SetSkipNonKeyFrames(bool Value);
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool Value) { FDeinterlace = Value; }
  const TFrameInfo& FrameInfo() const { return FPicture; }
  // The input's current byte position; -1 (reported) without a file or I/O context.
  std::int64_t Position();

  // --- Sound (audio_decoding.cpp). Index -1: the chosen or the first audio stream.
  bool DecodeAudio(int AStreamIndex = -1);
  // Copies up to ACount bytes of converted sound into ABuffer (nullptr: only tells how many are
  // available); -1 when no more sound can be decoded.
  int ReadAudio(std::uint8_t* ABuffer, int ACount, int AStreamIndex = -1);
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  int DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int Value);
  int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int Value);

protected:
  void TakeScalerFlags(std::uint32_t AFlags) override;

private:
  // --- shared steps (ff_decoder.cpp)
  bool CheckOwnHandle();
  bool CanSeek();
  bool IsImage2() const;
  int SelectVideoStream(int AIndex);
  // A codec context opened for decoding stream AIndex; the caller takes ownership.
  AVCodecContext* OpenStreamDecoder(int AIndex, bool AVideo);
  AVCodecContext* OpenVideoCodec(int AIndex);
  // One read step of the decode loops: true with a packet in FAV->Packet (the empty end-of-stream
  // packet addressed to AEmptyStream the first time reading fails); false after reporting why not.
  bool ReadPacket(const char* AOperation, int AEmptyStream);
  std::int64_t CurrentBytePosition() const;

  // --- pictures (frame_decoding.cpp)
  // Takes the next picture the codec holds into FAV->DecodedFrame. 1: a picture; 0: none yet (read
  // on); negative: the codec failed (read on).
  int ReceiveVideoFrame();
  // Hands a packet of the video stream to the codec (non-key pictures are dropped here when asked).
  void SendVideoPacket(AVCodecContext* ACodec, const AVPacket* APacket);
  // The next picture in display order into FAV->DecodedFrame: the one set aside by a seek, then what
  // the codec holds, then from packets. False at the end or on a read failure (reported).
  bool NextVideoFrame(int AIndex, AVCodecContext* ACodec, const char* AOperation);
  // Deinterlaces (when asked) and stores FAV->DecodedFrame as the held picture: 1, or a negative code.
  int PresentVideoFrame();
  // The time of a decoded picture in microseconds from the stream's start, or kNoPtsValue.
  std::int64_t FrameTime(const AVFrame* AFrame) const;
  // How far apart two picture times may be and still count as the same picture.
  std::int64_t PictureTolerance() const;
  // Positions the decoder so that the first picture decoded (left in FAV->DecodedFrame) is at or
  // before ALimit, backing off while the demultiplexer lands after it. 1: found; 0: no picture at or
  // before ALimit exists (FAV->DecodedFrame holds the stream's first picture); -1: failed (reported).
  // A landing on the picture at byte position AExcludePos counts as too late.
  int LandAtOrBefore(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation,
                     std::int64_t AExcludePos = -1);
  // The latest time at or before AUs (microseconds) that Seek turns into a tick of the seek stream's
  // time base at or before AUs.
  std::int64_t TickAtOrBefore(std::int64_t AUs) const;
  // LandAtOrBefore for decoding on from the landing: in a stream with open groups of pictures it
  // lands one key frame earlier, so that the pictures around the landing have their references.
  int LandForDecoding(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation);
  // Gives a picture without a presentation stamp the time one step after the previous picture.
  void StampFrame(AVFrame* AFrame);
  // From a landing in FAV->DecodedFrame, decodes on to the last picture at or before ALimit and holds
  // it; the picture after it is set aside for the next Decode.
  bool DecodeUpTo(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit, const char* AOperation);
  // Decodes on from the held picture to the last picture at or before ALimit, without seeking.
  bool AdvanceTo(int AIndex, AVCodecContext* ACodec, std::int64_t ALimit);
  // For inputs whose time seeks are searches over the stream (MPEG-TS and -PS): rewinds to the first
  // byte, the one place that is certainly before every picture.
  bool CanRewindByBytes() const;
  // Time of the picture held, else of the last one decoded, else AFallback: where a step back starts.
  std::int64_t LastPictureTime(std::int64_t AFallback) const;
  int StorePicture(AVFrame* AFrame);
  void DropPendingFrame();
  void ResetPictureInfo();

  // --- sound (audio_decoding.cpp)
  int SelectAudioStream(int AIndex);
  AVCodecContext* OpenAudioCodec(int AIndex);
  int DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket);
  int AppendAudio(int AOffset, AVFrame* AFrame, TAudioParam& AParam);
  // Drops the samples of AFrame past the stream's declared end (MP4/MOV: the encoder's padding).
  void TrimToDeclaredEnd(int AStreamIndex, AVFrame* AFrame);
  // Converts AInCount samples (none: drains the resampler) into FResampledBuffer, which is grown to
  // AOutCount output samples; the count converted, or a negative code (reported).
  int Resample(TAudioParam& AParam, const std::uint8_t** AIn, int AInCount, int AOutCount);
  // Appends what the resampler still holds at AOffset and starts it afresh; the bytes appended.
  int FlushResampler(int AOffset, TAudioParam& AParam);
  // Copies AChunkSize bytes to the output buffer at AOffset (grown to fit); the bytes appended.
  int StoreAudio(int AOffset, const std::uint8_t* AChunk, int AChunkSize);
  void ResetWaveInfo();

  // Stamps of the last packet handed to the video codec: a picture that comes out later (the codec
  // reorders) takes the stamps of the packet that completed it, as the packet is gone by then.
  struct TPacketStamps {
    std::int64_t dts = kNoPtsValue;
    std::int64_t pts = kNoPtsValue;
    std::int64_t pos = -1;
    int stream_index = -1;
    int flags = 0;
  };

  // The codecs, frames and packet of the media libraries, each owned and freed in one place. They are
  // declared in decoder_av.h, as their owners name the loader's free functions, which a host's build
  // has not got.
  struct TAVObjects;
  std::unique_ptr<TAVObjects> FAV;

  // --- pictures
  int FVideoCodecIndex = -1;
  std::unique_ptr<TFormatConverter> FFormatConv;
  int FSeekIndex = -1;
  int FDesireVideoIndex = -1;
  TRational FFrameRate {0, 0};
  // Stamps of the pictures taken from the codec, in the stream's time base (reset by a seek).
  std::int64_t FLastFrameStamp = kNoPtsValue;
  std::int64_t FStampStep = 0;
  // Stamp of the last key-frame packet sent, and whether the stream has open groups of pictures.
  std::int64_t FLastKeyPacketPts = kNoPtsValue;
  bool FOpenGop = false;
  bool FAwaitStampedKey = false;  // set by a seek on an input whose seeks are searches
  bool FCutKeySeen = false;
  int FVideoThreads = 0;
  bool FSkipNonKeyFrames = false;
  bool FDeinterlace = false;
  int FDeintSize = 0;
  std::uint8_t* FDeintBuf = nullptr;
  bool FEOF = false;
  bool FEOFpkt = false;
  TFrameInfo FPicture;
  std::int64_t FLastPTS = kNoPtsValue;
  TPacketStamps FVideoStamps;
  std::unique_ptr<TDecodeStep> FStep;

  // --- sound
  TWaveInfo FWaveInfo;
  int FDesireAudioChannels = 2;
  int FDesireAudioSampleRate = 44100;
  int FDesireAudioSampleFormat = 1;  // AV_SAMPLE_FMT_S16
  std::int64_t FDesireChannelLayout = 0;
  int FDesireAudioIndex = -1;
  int FAudioCodecIndex = -1;
  std::uint8_t* FAudioBuffer = nullptr;
  int FAudioSize = 0;
  std::uint8_t* FResampledBuffer = nullptr;
  unsigned FResampledSize = 0;
  TAudioParam FAudioParam;
  int FRemainsAudioSize = 0;
};

}  // namespace vantor
