#pragma once
/// libsndfile keeps the error of a failed open in one global: opens hold
/// this lock so that its text belongs to the open that failed.

#include <mutex>

namespace clipcorpus {

inline std::mutex& sndfile_open_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace clipcorpus
