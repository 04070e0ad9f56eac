#pragma once
/// Reads the user's metadata file and decides which lines name usable clips.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "common/types.hpp"

namespace clipcorpus {

/// The metadata file of a user: <audio_path>/<USER_UUID>-metadata.txt.
std::filesystem::path metadata_file_path(const run_paths& paths, const std::string& user_uuid);

/// The item of one line (without its terminator), or nothing when the line's
/// form makes it one to skip. Does no input or output.
std::optional<audio_item> parse_metadata_line(std::string_view line,
                                              const host_rules& host = this_host);

/// True when `folder`/`name` is an existing regular file (links followed).
/// A name holding a NUL byte names no file.
bool names_regular_file(const std::filesystem::path& folder, std::string_view name);

/// Walks the metadata file in order and hands every accepted item to
/// `on_item` before reading on. Fails on a file that can't be read or on
/// invalid UTF-8, after the items of the lines before it have been handed on.
void read_recording_list(const std::filesystem::path& metadata_file,
                         const std::filesystem::path& audio_path,
                         const std::function<void(audio_item)>& on_item);

}  // namespace clipcorpus
