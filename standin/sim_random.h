// Deterministic randomness for the generator: every value is a hash of the server's seed and
// the thing it describes (node, day, schedule), so rows can be made in any order, any number of
// times, and always come out the same.
#pragma once
#include <cstdint>
#include <initializer_list>

namespace qorv::standin {

inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t hash_of(std::initializer_list<uint64_t> parts) {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (uint64_t p : parts) h = mix64(h ^ p);
  return h;
}

// A small generator for sequences drawn from one key.
class SimRandom {
 public:
  explicit SimRandom(uint64_t key) : state_(key) {}
  uint64_t next() { return state_ = mix64(state_); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return unit() < p; }

 private:
  uint64_t state_;
};

// Stable hash of a text (FNV-1a), for names that have no index.
inline uint64_t text_hash(const char* s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 0x100000001B3ull;
  return h;
}

}  // namespace qorv::standin
