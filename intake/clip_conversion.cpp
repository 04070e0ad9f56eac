#include "intake/clip_conversion.hpp"

#include "common/failure.hpp"
#include "intake/audio_pipeline.hpp"
#include "intake/temporary_file.hpp"

namespace clipcorpus {

temporary_file convert_clip_to_temporary(const std::filesystem::path& source,
                                         const std::filesystem::path& target) {
  const std::string source_label = quoted(source);
  const std::string target_label = quoted(target);
  SF_INFO source_info{};
  sndfile_handle in = open_source_file(source, source_info);

  temporary_file written(target);
  sndfile_handle out = open_target_file(written.path(), target_label);
  convert_frames(in.get(), source_info, out.get(), source_label, target_label);
  close_target(out, target_label);
  return written;
}

void convert_clip(const std::filesystem::path& source, const std::filesystem::path& target) {
  convert_clip_to_temporary(source, target).commit();
}

}  // namespace clipcorpus
