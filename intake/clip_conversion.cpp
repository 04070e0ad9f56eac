#include "intake/clip_conversion.hpp"

#include "common/failure.hpp"
#include "intake/audio_pipeline.hpp"
#include "intake/file_reader.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target) {
  const std::string source_label = quoted(source);
  const std::string target_label = quoted(target);
  file_reader reader;
  open_file_reader(reader, source);
  SF_VIRTUAL_IO io = file_reader_io();
  // libsndfile sees a failed read only as a short one; the system's reason says more.
  const auto check_reads = [&] {
    if (reader.read_error != 0)
      fail("cannot read clip " + source_label + ": " + system_reason(reader.read_error));
  };
  SF_INFO source_info{};
  sndfile_handle in;
  try {
    in = open_source_virtual(io, &reader, source_info, source_label);
  } catch (const run_failure&) {
    check_reads();
    throw;
  }

  temporary_file written(target);
  sndfile_handle out = open_target_file(written.path(), target_label);
  convert_frames(in.get(), source_info, out.get(), source_label, target_label);
  check_reads();
  close_target(out, target_label);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
