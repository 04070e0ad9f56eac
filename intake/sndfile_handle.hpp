#pragma once
/// Owning handles for libsndfile and libsoxr objects.

#include <sndfile.h>
#include <soxr.h>

#include <memory>

namespace clipcorpus {

struct sndfile_closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
/// Closes on destruction without a check: call close_checked() on success paths.
using sndfile_handle = std::unique_ptr<SNDFILE, sndfile_closer>;

/// Closes `file` and returns libsndfile's error code (0 on success).
inline int close_checked(sndfile_handle& file) { return sf_close(file.release()); }

struct soxr_deleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using soxr_handle = std::unique_ptr<soxr, soxr_deleter>;

}  // namespace clipcorpus
