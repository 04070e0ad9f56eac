#include "tools/memory_conversion.hpp"

#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"

namespace clipcorpus {

std::vector<char> convert_wav_in_memory(std::string_view source, const std::string& label) {
  byte_source bytes = memory_byte_source(source);
  accepted_source accepted = accept_source(bytes, label);
  std::vector<char> written;
  byte_sink sink = memory_byte_sink(written);
  sndfile_handle out = open_target(sink, label);
  sample_blocks blocks;
  convert_frames(accepted, out.get(), blocks, label, label);
  close_target(out, sink, label);
  return written;
}

}  // namespace clipcorpus
