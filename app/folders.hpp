#pragma once
/// Creating the output folders.

#include <filesystem>

namespace clipcorpus {

/// Creates one new folder; fails if anything of that name exists or its
/// parent is missing.
void create_new_folder(const std::filesystem::path& folder);

}  // namespace clipcorpus
