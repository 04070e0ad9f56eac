#include "intake/clip_conversion.hpp"

#include <cstddef>
#include <system_error>
#include <vector>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/sndfile_io.hpp"

namespace clipcorpus {

namespace {

// Fits in a core's L2 cache with the samples decoded from it.
constexpr std::size_t byte_block_size = 256 * 1024;

// The memory every clip needs, made once per thread and kept, so that no
// clip grows the heap and hands it back.
struct clip_workspace {
  std::vector<char> read_block = std::vector<char>(byte_block_size);
  std::vector<char> write_block = std::vector<char>(byte_block_size);
  sample_blocks samples;
};

clip_workspace& thread_workspace() {
  thread_local clip_workspace workspace;
  return workspace;
}

// The kept failure of a read of the source or a write of the target, which
// libsndfile saw only as a short count; one of them must be kept.
[[noreturn]] void rethrow_kept_failure(const byte_source* source, const byte_sink& sink,
                                       const std::string& target_label) {
  if (source != nullptr && source->failure) std::rethrow_exception(source->failure);
  try {
    std::rethrow_exception(sink.failure);
  } catch (const std::system_error& error) {
    fail("cannot write clip " + target_label, error.code());
  }
}

}  // namespace

void convert_bytes(std::uint64_t size, const read_function& read, std::span<char> read_block,
                   byte_sink& sink, sample_blocks& samples, const std::string& source_label,
                   const std::string& target_label, const stop_request& stop,
                   const piece_source* pieces) {
  accepted_source accepted;
  try {
    accept_source(size, read, read_block, source_label, accepted);
    sndfile_handle out = open_target(sink, target_label);
    convert_frames(accepted, out.get(), samples, source_label, target_label, stop, pieces);
    close_target(out, sink, target_label);
  } catch (...) {
    if ((accepted.bytes && accepted.bytes->failure) || sink.failure)
      rethrow_kept_failure(accepted.bytes.get(), sink, target_label);
    throw;
  }
}

temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target,
                                         const stop_request& stop) {
  const std::string source_label = quoted(source);
  const std::string target_label = quoted(target);
  clip_workspace& workspace = thread_workspace();
  platform::input_file file(source, "clip");
  // Positioned reads, so that pieces of a long clip on other threads may
  // read the file at the same time.
  const read_function read = [&file](std::uint64_t offset, char* out, std::size_t count) {
    return file.read_at(offset, out, count);
  };
  const piece_source pieces{file.size(), read};
  temporary_file written(target);
  byte_sink sink = file_byte_sink(written.file(), workspace.write_block);
  convert_bytes(file.size(), read, workspace.read_block, sink, workspace.samples, source_label,
                target_label, stop, &pieces);
  try {
    written.close();
  } catch (const std::system_error& error) {
    fail("cannot write clip " + target_label, error.code());
  }
  return written;
}

}  // namespace clipcorpus
