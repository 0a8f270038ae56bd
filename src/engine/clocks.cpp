/*
 * Computes a clock's reading on demand from the value last set, the time it was set and the speed,
 * so nothing has to tick.
 */
#include "engine/clocks.h"

#include "loader/av_api.h"

namespace vantor {

double clock_now() { return avutil::av_gettime_relative() / 1000000.0; }

void clock_init(TClock* c, const std::atomic<int>* queue_serial) {
  c->speed = 1.0;
  c->paused = 0;
  c->queue_serial = queue_serial;
  c->check_serial = true;
  clock_set(c, NAN, -1);
}

// Set to 5 at time 100 with speed 0.9, pts_drift is -95, and at 110 the reading is -95 + 110 - 10
// * 0.1 = 14.
double clock_time_any_serial_at(const TClock* c, double now) {
  if (c->paused) return c->pts;
  return c->pts_drift + now - (now - c->last_updated) * (1.0 - c->speed);
}

double clock_time_any_serial(const TClock* c) { return clock_time_any_serial_at(c, clock_now()); }

double clock_time_at(const TClock* c, double now) {
  if (c->check_serial && c->queue_serial && c->queue_serial->load() != c->serial) return NAN;
  return clock_time_any_serial_at(c, now);
}

double clock_time(const TClock* c) { return clock_time_at(c, clock_now()); }

void clock_set_at(TClock* c, double pts, int serial, double time) {
  c->pts = pts;
  c->last_updated = time;
  c->pts_drift = pts - time;
  c->serial = serial;
}

void clock_set(TClock* c, double pts, int serial) { clock_set_at(c, pts, serial, clock_now()); }

// Re-bases on the current reading first; otherwise the new speed would also apply to time already
// elapsed.
void clock_set_speed(TClock* c, double speed) {
  clock_set(c, clock_time(c), c->serial);
  c->speed = speed;
}

// An unknown other clock changes nothing; an unknown c takes any known reading, along with its
// serial.
void clock_sync_to(TClock* c, const TClock* other) {
  const double clock = clock_time(c);
  const double other_clock = clock_time(other);
  if (!std::isnan(other_clock) && (std::isnan(clock) || std::fabs(clock - other_clock) > kNoSyncThreshold))
    clock_set(c, other_clock, other->serial);
}

}  // namespace vantor
