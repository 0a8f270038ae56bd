/*
 * Turns a bitmap into PNG bytes with libavcodec's encoder. Each way of saving goes through
 * EncodePacket, which repacks the rows as RGB24 into a reusable frame and leaves the finished file
 * in the state's packet; the caller then copies that packet to a vector, a stream or a file.
 * Encoder and frame are set up again only when the size changes or an earlier attempt failed. The
 * packet is overwritten by the next picture, so its bytes are used straight after encoding.
 */
#include "support/bitmap_png.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>

#include "loader/av_api.h"
#include "loader/ff_loader.h"

namespace vantor {

namespace {

// These three deleters call the loader's entries unchecked, so ~TPNGWriter must give the objects
// up first if an entry is empty.
struct TCodecContextFree {
  void operator()(AVCodecContext* p) const { avcodec::avcodec_free_context(&p); }
};
struct TFrameFree {
  void operator()(AVFrame* p) const { avutil::av_frame_free(&p); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { avcodec::av_packet_free(&p); }
};

std::string ErrorText(const char* what, int code) {
  char err[AV_ERROR_MAX_STRING_SIZE] = {};
  avutil::av_strerror(code, err, sizeof err);
  return std::string(what) + ": " + err;
}

// Row `y` of the bitmap as 8-bit R, G, B. The 24- and 32-bit rows are reordered straight from
// memory: a call per pixel through Pixel() cost more than deflating the picture.
void PackRowRGB24(const TBitmap& ABitmap, int y, std::uint8_t* AOut) {
  const int w = ABitmap.Width();
  const std::uint8_t* in = ABitmap.ScanLine(y);
  switch (ABitmap.PixelFormat()) {
    case pf32bit:
      // Memory holds blue, green, red and a spare byte: 10 20 30 00 goes out as 30 20 10.
      for (int x = 0; x < w; ++x, in += 4, AOut += 3) AOut[0] = in[2], AOut[1] = in[1], AOut[2] = in[0];
      break;
    case pf24bit:
      for (int x = 0; x < w; ++x, in += 3, AOut += 3) AOut[0] = in[2], AOut[1] = in[1], AOut[2] = in[0];
      break;
    default:
      for (int x = 0; x < w; ++x, AOut += 3) {
        const TPixelRGB c = ABitmap.Pixel(x, y);
        AOut[0] = c.R, AOut[1] = c.G, AOut[2] = c.B;
      }
      break;
  }
}

}  // namespace

struct TPNGWriter::TState {
  std::unique_ptr<AVCodecContext, TCodecContextFree> ctx;  // open for width x height
  std::unique_ptr<AVFrame, TFrameFree> frame;
  std::unique_ptr<AVPacket, TPacketFree> packet;  // the last picture's file after EncodePacket
  // Size that ctx was opened for; means something only while ctx is set, since a failed encode
  // resets ctx and leaves these.
  int width = 0;
  int height = 0;
};

TPNGWriter::TPNGWriter() : FState(std::make_unique<TState>()) {}

TPNGWriter::~TPNGWriter() {
  // After the libraries were unloaded the entries are empty; leaking beats calling through them.
  if (!avcodec::avcodec_free_context || !avutil::av_frame_free || !avcodec::av_packet_free) {
    // All three are given up even if only one entry is empty; the members' destructors then find
    // null and call nothing.
    FState->ctx.release();
    FState->frame.release();
    FState->packet.release();
  }
}

bool TPNGWriter::EncodePacket(const TBitmap& ABitmap, std::string& AErrMsg) {
  // An empty text means both libraries are loaded, which the calls below rely on. The assignment
  // also clears a message left by an earlier call.
  AErrMsg = FFLoader->NotLoadedText({avCodec, avUtil});
  if (!AErrMsg.empty()) return false;
  if (ABitmap.Width() <= 0 || ABitmap.Height() <= 0) {
    AErrMsg = "Cannot save an empty bitmap as PNG";
    return false;
  }
  TState& s = *FState;
  if (!s.packet) s.packet.reset(avcodec::av_packet_alloc());
  if (!s.frame) s.frame.reset(avutil::av_frame_alloc());
  if (!s.packet || !s.frame) {
    AErrMsg = "Out of memory";
    return false;
  }
  // Only the size matters, as the frame is RGB24 whatever the bitmap's format: a 24-bit 640x480
  // picture followed by an 8-bit one of that size keeps the encoder, an 800x600 one reopens it.
  if (!s.ctx || s.width != ABitmap.Width() || s.height != ABitmap.Height()) {
    s.ctx.reset();
    // Drops the old buffer and resets the fields; av_frame_get_buffer expects a frame without
    // buffers and would leak the old one.
    avutil::av_frame_unref(s.frame.get());
    const AVCodec* codec = avcodec::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
      AErrMsg = "PNG encoder not found";
      return false;
    }
    // Kept local until the frame has its buffer too: an early return frees it and leaves s.ctx
    // empty, so the next call sets everything up again.
    std::unique_ptr<AVCodecContext, TCodecContextFree> ctx(avcodec::avcodec_alloc_context3(codec));
    if (!ctx) {
      AErrMsg = "Out of memory";
      return false;
    }
    ctx->width = ABitmap.Width();
    ctx->height = ABitmap.Height();
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    const int ret = avcodec::avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
      AErrMsg = ErrorText("Cannot open the PNG encoder", ret);
      return false;
    }
    s.frame->format = AV_PIX_FMT_RGB24;
    s.frame->width = ABitmap.Width();
    s.frame->height = ABitmap.Height();
    // Alignment 0 lets the library choose, so a row may take more than width * 3 bytes; the copy
    // below therefore steps by linesize.
    const int got = avutil::av_frame_get_buffer(s.frame.get(), 0);
    if (got < 0) {
      AErrMsg = ErrorText("Cannot allocate the PNG picture", got);
      return false;
    }
    s.ctx = std::move(ctx);
    s.width = ABitmap.Width();
    s.height = ABitmap.Height();
  }
  // The encoder may still hold a reference to the last picture; then it gets a buffer of its own.
  int ret = avutil::av_frame_make_writable(s.frame.get());
  if (ret < 0) {
    AErrMsg = ErrorText("Cannot allocate the PNG picture", ret);
    return false;
  }
  // The offset is computed as ptrdiff_t, so it cannot overflow int on a very large picture.
  for (int y = 0; y < ABitmap.Height(); ++y)
    PackRowRGB24(ABitmap, y, s.frame->data[0] + std::ptrdiff_t(y) * s.frame->linesize[0]);

  // One picture gives one packet at once (the encoder keeps no pictures back), so the encoder stays
  // open for the next one instead of being drained.
  avcodec::av_packet_unref(s.packet.get());
  ret = avcodec::avcodec_send_frame(s.ctx.get(), s.frame.get());
  if (ret >= 0) ret = avcodec::avcodec_receive_packet(s.ctx.get(), s.packet.get());
  // AVERROR_BUG marks an empty packet, so that the message below can name that case. A picture
  // held back would show as a negative EAGAIN from receive_packet and fails as well.
  if (ret >= 0 && s.packet->size <= 0) ret = AVERROR_BUG;
  if (ret < 0) {
    // An encoder in an unknown state is not used again.
    s.ctx.reset();
    avcodec::av_packet_unref(s.packet.get());
    AErrMsg = ret == AVERROR_BUG ? std::string("The PNG encoder gave no data")
                                 : ErrorText("Cannot encode the PNG picture", ret);
    return false;
  }
  return true;
}

bool TPNGWriter::Encode(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg) {
  // Cleared first, so a failure leaves no bytes of an earlier picture behind.
  AData.clear();
  if (!EncodePacket(ABitmap, AErrMsg)) return false;
  const AVPacket* p = FState->packet.get();
  AData.assign(p->data, p->data + p->size);
  return true;
}

bool TPNGWriter::SaveToStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg) {
  if (!EncodePacket(ABitmap, AErrMsg)) return false;
  const AVPacket* p = FState->packet.get();
  AStream.write(reinterpret_cast<const char*>(p->data), std::streamsize(p->size));
  // The stream is not flushed here; an error that appears only when its buffer is written out
  // later is the caller's to notice.
  if (!AStream) {
    AErrMsg = "Cannot write the PNG data";
    return false;
  }
  return true;
}

bool TPNGWriter::SaveToFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg) {
  // Encoding comes before opening: the file is truncated on opening, so a failed encode leaves an
  // existing one untouched.
  if (!EncodePacket(ABitmap, AErrMsg)) return false;
  std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
  if (!file) {
    AErrMsg = "Cannot create file " + AFileName;
    return false;
  }
  const AVPacket* p = FState->packet.get();
  file.write(reinterpret_cast<const char*>(p->data), std::streamsize(p->size));
  // Closing writes out the buffered rest and sets the fail state on error, so the check has to
  // follow it to catch, say, a full disk.
  file.close();
  if (!file) {
    AErrMsg = "Cannot write file " + AFileName;
    return false;
  }
  return true;
}

bool EncodeBitmapPNG(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg) {
  TPNGWriter writer;
  return writer.Encode(ABitmap, AData, AErrMsg);
}

bool SaveBitmapToPNGStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg) {
  TPNGWriter writer;
  return writer.SaveToStream(ABitmap, AStream, AErrMsg);
}

bool SaveBitmapToPNGFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg) {
  TPNGWriter writer;
  return writer.SaveToFile(ABitmap, AFileName, AErrMsg);
}

}  // namespace vantor
