// The registered poster onto the main loop, guarded so that a registration and a post may meet.
#include "core/base/main_loop_post.h"

#include <mutex>

namespace qorv::core {

namespace {

std::mutex& poster_mutex() {
  static std::mutex m;
  return m;
}

MainLoopPoster& poster() {
  static MainLoopPoster p;
  return p;
}

}  // namespace

bool post_to_main_loop(std::function<void()> fn) {
  MainLoopPoster p;
  {
    std::lock_guard l(poster_mutex());
    p = poster();
  }
  return p && fn && p(std::move(fn));
}

void set_main_loop_poster(MainLoopPoster p) {
  std::lock_guard l(poster_mutex());
  poster() = std::move(p);
}

}  // namespace qorv::core
