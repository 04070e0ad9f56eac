#pragma once
/// Creating the output folders and guarding the standard descriptors.

#include <filesystem>

namespace clipcorpus {

/// Creates one new folder; fails if anything of that name exists or its
/// parent is missing.
void create_new_folder(const std::filesystem::path& folder);

/// Makes sure no file the run opens can take the place of standard input,
/// output or error; fails when standard output is closed. A file-size limit
/// makes writes fail instead of ending the process.
void guard_standard_streams();

}  // namespace clipcorpus
