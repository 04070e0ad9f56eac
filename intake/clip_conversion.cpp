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

// The memory every clip needs, made once per thread and kept: allocating
// it per clip grew and trimmed the heap each time, and the fresh pages'
// faults cost more than the conversion's arithmetic.
struct clip_workspace {
  std::vector<char> read_block = std::vector<char>(byte_block_size);
  std::vector<char> write_block = std::vector<char>(byte_block_size);
  sample_blocks samples;
};

clip_workspace& thread_workspace() {
  thread_local clip_workspace workspace;
  return workspace;
}

// A failed write of the temporary, named after the clip it is for.
[[noreturn]] void fail_writing(const std::string& target_label, const std::system_error& error) {
  fail("cannot write clip " + target_label, error.code());
}

// Writes the converted clip into `written`; a failed write names the target.
void encode_into(accepted_source& accepted, temporary_file& written, clip_workspace& workspace,
                 const std::string& source_label, const std::string& target_label,
                 const stop_request& stop) {
  byte_sink sink = file_byte_sink(written.file(), workspace.write_block);
  try {
    sndfile_handle out = open_target(sink, target_label);
    convert_frames(accepted, out.get(), workspace.samples, source_label, target_label, stop);
    close_target(out, sink, target_label);
  } catch (...) {
    // A failed write of ours is the better reason than libsndfile's.
    if (!sink.failure) throw;
    try {
      std::rethrow_exception(sink.failure);
    } catch (const std::system_error& error) {
      fail_writing(target_label, error);
    }
  }
  try {
    written.close();
  } catch (const std::system_error& error) {
    fail_writing(target_label, error);
  }
}

}  // namespace

temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target,
                                         const stop_request& stop) {
  const std::string source_label = quoted(source);
  const std::string target_label = quoted(target);
  clip_workspace& workspace = thread_workspace();
  platform::input_file file(source, "clip");
  byte_source bytes = file_byte_source(file, workspace.read_block);
  accepted_source accepted = accept_source(bytes, source_label);
  temporary_file written(target);
  encode_into(accepted, written, workspace, source_label, target_label, stop);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
