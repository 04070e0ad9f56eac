#include "tools/memory_conversion.hpp"

#include "intake/clip_conversion.hpp"
#include "intake/sample_pipeline.hpp"
#include "intake/sndfile_io.hpp"
#include "intake/source_acceptance.hpp"

namespace clipcorpus {

std::vector<char> convert_wav_in_memory(std::string_view source, const std::string& label) {
  const read_function read = [source](std::uint64_t offset, char* out, std::size_t count) {
    if (offset >= source.size()) return std::size_t{0};
    return source.copy(out, count, static_cast<std::size_t>(offset));
  };
  std::vector<char> written;
  byte_sink sink = memory_byte_sink(written);
  convert_bytes(source.size(), read, sink, label, label);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
