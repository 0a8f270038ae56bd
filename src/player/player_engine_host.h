/*
 * Forwards the engine's host calls to one player and holds nothing but the pointer to it. The
 * inline methods add no lock and no change of thread, so the player's code runs on whichever
 * engine thread made the call. The failure thread, the stream information event and the decoder's
 * file handle need more than forwarding and are defined in the source file.
 */
#pragma once
// The player's side of the engine's host interface: what the engine's threads ask of the player.
// Internal header.
#include "engine/playback_host.h"
#include "player/custom_player.h"

namespace vantor {

class TPlayerEngineHost final : public TEngineHost {
public:
  // The player is neither owned nor checked for null, and must outlive this object.
  explicit TPlayerEngineHost(TCustomPlayer* player) : FPlayer(player) {}
  const void* LogSender() const override { return FPlayer; }
  void ReportError(const std::string& msg, bool store) override { FPlayer->ReportError(msg, store); }
  void StoreLastError(const std::string& msg) override { FPlayer->SetLastErrMsg(msg); }
  void ChangeState(TPlayState state) override { FPlayer->ChangeState(state); }
  void AfterOpen() override { FPlayer->AfterOpen(); }
  void StartFailThread(std::shared_ptr<TVideoState> is, bool wait_for_stream_opened) override;
  void BeforeFindStreamInfo(AVFormatContext* ic) override;
  void SetDecoderFileHandle(AVFormatContext* ic) override;
  void ExitPlayback() override { FPlayer->exit_playback(); }
  void UpdatePosition() override { FPlayer->UpdatePosition(); }
  void HostPictureReady() override { FPlayer->HostPictureReady(); }
  std::string VideoFilters() const override { return FPlayer->VideoFilters(); }
  void HookAudio(TVideoState* is, double pts, std::uint8_t* samples, int size) override {
    FPlayer->HookAudio(is, pts, samples, size);
  }
  // True means that dst holds the handler's picture; false covers a hook that is off, a failure or
  // a handler that declined the update.
  bool HookVideo(TVideoState* is, const TAVPicture& src, const TAVPicture& dst, int src_fmt, int dst_fmt, int width,
                 int height, double pts, int colorspace, int color_range) override {
    return FPlayer->HookVideo(is, src, dst, src_fmt, dst_fmt, width, height, pts, colorspace, color_range);
  }
  void HookFrame(TVideoState* is, TAVPicture& picture, int fmt, int width, int height, double pts) override {
    FPlayer->HookFrame(is, picture, fmt, width, height, pts);
  }

private:
  TCustomPlayer* FPlayer;
};

}  // namespace vantor
