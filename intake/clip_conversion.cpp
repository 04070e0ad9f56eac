#include "intake/clip_conversion.hpp"

#include <system_error>

#include "common/failure.hpp"
#include "common/platform.hpp"
#include "intake/source_acceptance.hpp"
#include "intake/sndfile_io.hpp"

namespace clipcorpus {

namespace {

// A failed write of the temporary, named after the clip it is for.
[[noreturn]] void fail_writing(const std::string& target_label, const std::system_error& error) {
  fail("cannot write clip " + target_label, error.code());
}

// Writes the converted clip into `written`; a failed write names the target.
void encode_into(accepted_source& accepted, temporary_file& written, const std::string& source_label,
                 const std::string& target_label, const stop_request& stop) {
  byte_sink sink = file_byte_sink(written.file());
  try {
    sndfile_handle out = open_target(sink, target_label);
    convert_frames(accepted, out.get(), source_label, target_label, stop);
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
  platform::input_file file(source, "clip");
  byte_source bytes = file_byte_source(file);
  accepted_source accepted = accept_source(bytes, source_label);
  temporary_file written(target);
  encode_into(accepted, written, source_label, target_label, stop);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
