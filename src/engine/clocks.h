#pragma once
// The three clocks of a playback and the decisions taken on them.
//
// A clock holds the media time it showed at a moment of the time source (av_gettime_relative, in
// seconds) and runs on from there at its speed; NaN means unknown. It belongs to the serial of the
// data that set it, and reads as unknown once its packet queue has moved to a newer serial.
//
// Threads: the audio callback writes audclk, the play thread vidclk, and extclk follows whichever is
// fed (the demultiplexer sets it after a seek); a pause (control call) sets all three. Nothing locks a clock: each field is an atomic word and
// a reader accepts a value that is a moment old. The clock operations take "now" explicitly where the
// decision depends on it, so tests can drive them with a fixed time.
#include <atomic>
#include <cmath>
#include <limits>

namespace vantor {

constexpr double kNoSyncThreshold = 10.0;  // seconds: beyond this, clocks are not corrected
constexpr double kAVSyncThresholdMin = 0.04;
constexpr double kAVSyncThresholdMax = 0.1;
constexpr double kAVSyncFrameDupThreshold = 0.1;
constexpr double kExternalClockSpeedMin = 0.900;
constexpr double kExternalClockSpeedMax = 1.010;
constexpr double kExternalClockSpeedStep = 0.001;
constexpr int kExternalClockMinFrames = 2;
constexpr int kExternalClockMaxFrames = 10;

enum _Tav_sync_type : int { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

struct TClock {
  std::atomic<double> pts{NAN};
  std::atomic<double> pts_drift{NAN};
  std::atomic<double> last_updated{0};
  std::atomic<double> speed{1.0};
  std::atomic<int> serial{-1};
  std::atomic<int> paused{0};
  const std::atomic<int>* queue_serial = nullptr;
  std::atomic<bool> check_serial{true};
};

// The clocks of one playback (TVideoState::clocks). The external clock follows its own serial, so it
// is never obsolete.
struct TPlaybackClocks {
  TClock audclk, vidclk, extclk;
};

// The time source in seconds.
double clock_now();

void clock_init(TClock* c, const std::atomic<int>* queue_serial);
double clock_time_at(const TClock* c, double now);
double clock_time(const TClock* c);
// The value the clock was last set to, running on, whatever its serial: what the host's position
// reads across a flush (the other readers must not see a value of an older serial, so the position
// does not switch the clock's check off).
double clock_time_any_serial_at(const TClock* c, double now);
double clock_time_any_serial(const TClock* c);
void clock_set_at(TClock* c, double pts, int serial, double time);
void clock_set(TClock* c, double pts, int serial);
void clock_set_speed(TClock* c, double speed);
void clock_sync_to(TClock* c, const TClock* other);

}  // namespace vantor
