#include "support/bitmap_png.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>

#include "loader/av_api.h"
#include "loader/ff_loader.h"

namespace vantor {

namespace {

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

}  // namespace

bool EncodeBitmapPNG(const TBitmap& ABitmap, std::vector<std::uint8_t>& AData, std::string& AErrMsg) {
  AData.clear();
  AErrMsg = FFLoader->NotLoadedText({avCodec, avUtil});
  if (!AErrMsg.empty()) return false;
  if (ABitmap.Width() <= 0 || ABitmap.Height() <= 0) {
    AErrMsg = "Cannot save an empty bitmap as PNG";
    return false;
  }
  const AVCodec* codec = avcodec::avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    AErrMsg = "PNG encoder not found";
    return false;
  }
  std::unique_ptr<AVCodecContext, TCodecContextFree> ctx(avcodec::avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, TFrameFree> frame(avutil::av_frame_alloc());
  std::unique_ptr<AVPacket, TPacketFree> packet(avcodec::av_packet_alloc());
  if (!ctx || !frame || !packet) {
    AErrMsg = "Out of memory";
    return false;
  }
  ctx->width = ABitmap.Width();
  ctx->height = ABitmap.Height();
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = AVRational{1, 25};
  int ret = avcodec::avcodec_open2(ctx.get(), codec, nullptr);
  if (ret < 0) {
    AErrMsg = ErrorText("Cannot open the PNG encoder", ret);
    return false;
  }

  frame->format = AV_PIX_FMT_RGB24;
  frame->width = ABitmap.Width();
  frame->height = ABitmap.Height();
  ret = avutil::av_frame_get_buffer(frame.get(), 0);
  if (ret < 0) {
    AErrMsg = ErrorText("Cannot allocate the PNG picture", ret);
    return false;
  }
  for (int y = 0; y < ABitmap.Height(); ++y) {
    std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
    for (int x = 0; x < ABitmap.Width(); ++x) {
      const TPixelRGB c = ABitmap.Pixel(x, y);
      row[3 * x] = c.R;
      row[3 * x + 1] = c.G;
      row[3 * x + 2] = c.B;
    }
  }

  ret = avcodec::avcodec_send_frame(ctx.get(), frame.get());
  if (ret >= 0) ret = avcodec::avcodec_send_frame(ctx.get(), nullptr);  // drain: one picture, one packet
  if (ret < 0) {
    AErrMsg = ErrorText("Cannot encode the PNG picture", ret);
    return false;
  }
  for (;;) {
    ret = avcodec::avcodec_receive_packet(ctx.get(), packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      AErrMsg = ErrorText("Cannot encode the PNG picture", ret);
      AData.clear();
      return false;
    }
    AData.insert(AData.end(), packet->data, packet->data + packet->size);
    avcodec::av_packet_unref(packet.get());
  }
  if (AData.empty()) {
    AErrMsg = "The PNG encoder gave no data";
    return false;
  }
  return true;
}

bool SaveBitmapToPNGStream(const TBitmap& ABitmap, std::ostream& AStream, std::string& AErrMsg) {
  std::vector<std::uint8_t> data;
  if (!EncodeBitmapPNG(ABitmap, data, AErrMsg)) return false;
  AStream.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!AStream) {
    AErrMsg = "Cannot write the PNG data";
    return false;
  }
  return true;
}

bool SaveBitmapToPNGFile(const TBitmap& ABitmap, const std::string& AFileName, std::string& AErrMsg) {
  std::vector<std::uint8_t> data;
  if (!EncodeBitmapPNG(ABitmap, data, AErrMsg)) return false;
  std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
  if (!file) {
    AErrMsg = "Cannot create file " + AFileName;
    return false;
  }
  file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  file.close();
  if (!file) {
    AErrMsg = "Cannot write file " + AFileName;
    return false;
  }
  return true;
}

}  // namespace vantor
