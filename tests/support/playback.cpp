/*
 * Polls a condition while running queued main-thread calls, records player callbacks, copies
 * chosen streams between files, and holds silent TCP connections open. Callbacks may arrive on
 * different threads, so events go through one mutex-guarded vector, and the query methods work on
 * copies of it. A test attaches the recorder, starts playback and then calls WaitUntil, whose
 * condition typically reads the recorder. CopyStreams reports failures as text and releases what
 * it opened on a common path at its end.
 */
#include "support/playback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loader/av_api.h"
#include "platform/main_thread.h"

namespace vantor::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition is tested once more after the deadline, so a change that came in just before
    // it still counts as success.
    if (std::chrono::steady_clock::now() > deadline) return done();
    // A false result adds a 1 ms sleep so that the loop does not spin; a true one leads straight
    // to the next test of the condition.
    if (!CheckSynchronize(10)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EventRecorder::add(const Event& e) {
  std::lock_guard<std::mutex> guard(lock_);
  events_.push_back(e);
}

void EventRecorder::Attach(TCustomPlayer& player) {
  // The callbacks capture this, so the recorder must outlive the player's last event. IsMainThread
  // is asked inside the callback and therefore tells which thread delivered the event. The two int
  // references are left unchanged.
  player.SetOnFileOpen([this](TComponent*, std::int64_t d, int w, int h, int&, int&) {
    add({Event::FileOpen, d, w, h, IsMainThread()});
  });
  player.SetOnOpenFailed([this](TComponent*) { add({Event::OpenFailed, 0, 0, 0, IsMainThread()}); });
  player.SetOnPosition([this](TComponent*, std::int64_t pts) { add({Event::Position, pts, 0, 0, IsMainThread()}); });
  player.SetOnState([this](TComponent*, TPlayState s) { add({Event::State, s, 0, 0, IsMainThread()}); });
}

// Returns a copy made under the lock, so callers can iterate while other threads keep adding
// events.
std::vector<EventRecorder::Event> EventRecorder::events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

std::vector<TPlayState> EventRecorder::states() const {
  std::vector<TPlayState> out;
  for (const Event& e : events())
    if (e.kind == Event::State) out.push_back(TPlayState(e.value));
  return out;
}

std::vector<std::int64_t> EventRecorder::positions() const {
  std::vector<std::int64_t> out;
  for (const Event& e : events())
    if (e.kind == Event::Position) out.push_back(e.value);
  return out;
}

int EventRecorder::count(Event::Kind kind) const {
  int n = 0;
  for (const Event& e : events()) n += e.kind == kind;
  return n;
}

bool EventRecorder::has_state(TPlayState s) const {
  for (TPlayState x : states())
    if (x == s) return true;
  return false;
}

void PrepareHeadless(TCustomPlayer& player) {
  // The media libraries are loaded once per process; SDL once per player.
  if (!player.AVLibLoaded() || !player.SDLLibLoaded()) player.LoadAVLib("");
  player.SetAudioDriver(adDummy);
  player.SetVideoDriver(vdDummy);
}

std::string CopyStreams(const std::string& src, const std::string& dst, const std::vector<int>& indexes) {
  AVFormatContext* in = nullptr;
  if (avformat::avformat_open_input(&in, src.c_str(), nullptr, nullptr) < 0) return "cannot open " + src;
  std::string error;
  AVFormatContext* out = nullptr;
  // Maps an input stream to its output stream, with -1 for streams to drop. With three inputs and
  // indexes {2, 0} it becomes {1, -1, 0}.
  std::vector<int> map(in->nb_streams, -1);
  AVPacket* pkt = avcodec::av_packet_alloc();
  if (avformat::avformat_find_stream_info(in, nullptr) < 0 ||
      avformat::avformat_alloc_output_context2(&out, nullptr, nullptr, dst.c_str()) < 0) {
    error = "cannot prepare " + dst;
  } else {
    for (int index : indexes) {
      AVStream* st = avformat::avformat_new_stream(out, nullptr);
      // A temporary codec context carries the parameters from the input stream to the output
      // stream; no codec is opened.
      AVCodecContext* ctx = avcodec::avcodec_alloc_context3(nullptr);
      avcodec::avcodec_parameters_to_context(ctx, in->streams[index]->codecpar);
      avcodec::avcodec_parameters_from_context(st->codecpar, ctx);
      avcodec::avcodec_free_context(&ctx);
      // A zero tag lets the muxer pick one that fits its container; the source's tag may not be
      // valid there.
      st->codecpar->codec_tag = 0;
      st->time_base = in->streams[index]->time_base;
      map[index] = st->index;
    }
    if (avformat::avio_open(&out->pb, dst.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat::avformat_write_header(out, nullptr) < 0) {
      error = "cannot write " + dst;
    } else {
      while (avformat::av_read_frame(in, pkt) >= 0) {
        const int target = map[pkt->stream_index];
        if (target >= 0) {
          // The output time base is read here, after the header was written, because
          // avformat_write_header may replace the one requested above.
          avcodec::av_packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base, out->streams[target]->time_base);
          pkt->stream_index = target;
          // The byte offset in the source file means nothing in the new one; -1 marks it as
          // unknown.
          pkt->pos = -1;
          avformat::av_interleaved_write_frame(out, pkt);
        }
        avcodec::av_packet_unref(pkt);
      }
      avformat::av_write_trailer(out);
    }
    // avformat_free_context does not close the file, so this has to come first.
    if (out->pb) avformat::avio_closep(&out->pb);
  }
  avcodec::av_packet_free(&pkt);
  if (out) avformat::avformat_free_context(out);
  avformat::avformat_close_input(&in);
  return error;
}

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the system choose a free port, which getsockname then reads back into port_.
  addr.sin_port = 0;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 8);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_ even when no client connects; a plain accept
      // would block the join in the destructor.
      if (::poll(&p, 1, 20) > 0) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          clients_.push_back(c);
          ++accepted_;
        }
      }
    }
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  // clients_ has no lock: only the thread touches it until this join, and only afterwards does the
  // destructor read it and close the sockets.
  thread_.join();
  for (int c : clients_) ::close(c);
  ::close(fd_);
}

}  // namespace vantor::test
