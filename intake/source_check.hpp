#pragma once
/// Checks of a source that come before libsndfile opens it: its first bytes
/// and its chunk headers, read with every read bounds-checked.

#include <sndfile.h>

#include <filesystem>
#include <optional>
#include <string>

#include "intake/wav_layout.hpp"

namespace clipcorpus {

/// What a source's first bytes and chunk headers say.
struct source_header {
  bool mpeg_start = false;
  std::optional<wav_layout> layout;
};

/// Reads the header through a caller's virtual I/O, which is left where it
/// was; empty when it can't be read (libsndfile's open then reports why).
source_header read_virtual_header(SF_VIRTUAL_IO& io, void* user_data);

/// Fails for a source that is MPEG audio, bare or in a WAV file.
void check_header(const source_header& header, const std::string& source_label);

/// Checks what libsndfile made of the source against its chunk layout, and
/// caps the frames to those its bytes hold.
void apply_layout(const std::optional<wav_layout>& layout, SF_INFO& info,
                  const std::string& source_label);

}  // namespace clipcorpus
