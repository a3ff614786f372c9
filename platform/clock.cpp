#include "platform/clock.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>
#include <thread>

namespace qorv::platform {

namespace {
// The local time of a moment given in seconds and milliseconds since the epoch.
TDateTime local_time(std::time_t sec, int ms) {
  // The local date and time of a second are worked out once per thread: console readers ask
  // for the time with every line, and the time zone conversion costs more than the rest.
  struct Second {
    std::time_t at = -1;
    TDateTime date = 0;
    double ms = -1;  // the second's milliseconds of the day; negative: no valid time of day
  };
  thread_local Second last;
  if (sec != last.at) {
    std::tm tm{};
    localtime_r(&sec, &tm);
    const bool valid = encode_time(tm.tm_hour, tm.tm_min, tm.tm_sec, 1) != 0;
    last = {sec, encode_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
            valid ? tm.tm_hour * 3600000.0 + tm.tm_min * 60000.0 + tm.tm_sec * 1000.0 : -1.0};
  }
  // The same sum as from_unix_local (encode_time), so the value is the same to the bit: every
  // term is a whole number well inside a double's exact range, so the second's part can be
  // added up once.
  if (last.ms < 0) return last.date;
  return last.date + (last.ms + static_cast<double>(ms)) / kMsPerDay;
}

TDateTime real_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return local_time(tv.tv_sec, static_cast<int>(tv.tv_usec / 1000));
}

// The time the kernel set down at its last timer tick: a read of memory, where a read of the
// exact time asks the hardware (on a virtual machine, at several times the cost).
TDateTime real_now_coarse() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return local_time(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

SystemClock& default_clock() {
  static SystemClock c;
  return c;
}
std::atomic<Clock*> g_clock{nullptr};
std::atomic<Sleeper*> g_sleeper{nullptr};
std::unique_ptr<SystemClock> g_test_clock;
}  // namespace

SystemClock::SystemClock() : origin_(std::chrono::steady_clock::now()) {}

SystemClock::SystemClock(TDateTime start, double speed, int64_t origin_ms)
    : test_mode_(true), start_(start), speed_(speed > 0 ? speed : 1.0),
      origin_(origin_ms < 0 ? std::chrono::steady_clock::now()
                            : std::chrono::steady_clock::time_point(std::chrono::milliseconds(origin_ms))) {}

int64_t monotonic_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string SystemClock::test_clock_text() const {
  if (!test_mode_) return {};
  const DateParts p = decode(start_);
  // The text names whole seconds: its origin is the moment this clock read them.
  const TDateTime whole = encode_date(p.year, p.month, p.day) + encode_time(p.hour, p.minute, p.second);
  const double lead_ms = (start_ - whole) * 86400000.0 / speed_;
  const auto origin = std::llround(
      std::chrono::duration<double, std::milli>(origin_.time_since_epoch()).count() - lead_ms);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d x%g @%lld", p.year, p.month, p.day, p.hour, p.minute,
                p.second, speed_, static_cast<long long>(origin));
  return buf;
}

int64_t SystemClock::monotonic_ms() const {
  auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_).count();
  return static_cast<int64_t>(real * speed_);
}

TDateTime SystemClock::now() const {
  if (!test_mode_) return real_now();
  return inc_ms(start_, monotonic_ms());
}

TDateTime SystemClock::now_coarse() const {
  // In test mode a tick would be many clock milliseconds: the exact time.
  return test_mode_ ? now() : real_now_coarse();
}

void SystemClock::sleep_ms(int64_t ms) {
  if (ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / speed_));
}

bool parse_test_clock(const std::string& text, TDateTime& start, double& speed, int64_t* origin_ms) {
  int y, mo, d, h, mi, s;
  char tail[64] = {0};
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%63[^\n]", &y, &mo, &d, &h, &mi, &s, tail);
  if (n < 6) return false;
  TDateTime date, time;
  if (!try_encode_date(y, mo, d, date) || !try_encode_time(h, mi, s, 0, time)) return false;
  speed = 1.0;
  long long origin = -1;
  if (n == 7) {
    double f = 0;
    int used = 0;
    if (std::sscanf(tail, " x%lf%n", &f, &used) != 1 || !(f > 0) || f > 100000) return false;
    speed = f;
    const char* rest = tail + used;
    if (*rest) {
      used = 0;
      if (std::sscanf(rest, " @%lld%n", &origin, &used) != 1 || origin < 0 || rest[used] != '\0') return false;
    }
  }
  if (origin_ms) *origin_ms = origin;
  start = date + time;
  return true;
}

FakeClock::FakeClock(TDateTime start) : now_(start) {}
TDateTime FakeClock::now() const { return now_.load(); }
int64_t FakeClock::monotonic_ms() const {
  std::lock_guard l(mu_);
  return mono_;
}
void FakeClock::sleep_ms(int64_t ms) {
  std::lock_guard l(mu_);
  if (ms <= 0) return;
  slept_ += ms;
  mono_ += ms;
  now_.store(inc_ms(now_.load(), ms));
}
void FakeClock::set(TDateTime t) {
  std::lock_guard l(mu_);
  now_.store(t);
}
void FakeClock::advance_ms(int64_t ms) {
  std::lock_guard l(mu_);
  mono_ += ms;
  now_.store(inc_ms(now_.load(), ms));
}
int64_t FakeClock::slept_ms() const {
  std::lock_guard l(mu_);
  return slept_;
}

Clock& sys_clock() {
  Clock* c = g_clock.load();
  return c ? *c : default_clock();
}

Sleeper& sys_sleeper() {
  Sleeper* s = g_sleeper.load();
  return s ? *s : default_clock();
}

void set_clock(Clock* c, Sleeper* s) {
  g_clock.store(c);
  g_sleeper.store(s);
}

std::string child_clock_env() {
  if (!g_test_clock || g_clock.load() != g_test_clock.get()) return {};
  return "QORV_CLOCK=" + g_test_clock->test_clock_text();
}

bool init_clock_from_env() {
  const char* v = std::getenv("QORV_CLOCK");
  if (!v || !*v) {
    set_clock(nullptr, nullptr);
    return true;
  }
  TDateTime start;
  double speed;
  int64_t origin = -1;
  if (!parse_test_clock(v, start, speed, &origin)) return false;
  g_test_clock = std::make_unique<SystemClock>(start, speed, origin);
  set_clock(g_test_clock.get(), g_test_clock.get());
  return true;
}

}  // namespace qorv::platform
