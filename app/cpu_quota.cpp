#include "app/cpu_quota.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/platform.hpp"

namespace clipcorpus {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> whole_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<unsigned> cpus_for(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  // More CPUs than an unsigned holds limits nothing.
  if (cpus > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(cpus);
}

#ifdef __linux__
// A small kernel file's contents; none when it cannot be read.
std::optional<std::string> file_contents(const std::filesystem::path& path) {
  return platform::small_file_contents(path, 1u << 20);  // no cgroup file is that long
}

std::optional<unsigned> smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

// The folder of `cgroup` (e.g. "/a/b") below `mount` and each one above it,
// up to `mount` itself. When the process sees its cgroup's files at the
// mount point, as in a container, the deeper folders are simply missing.
std::vector<std::filesystem::path> cgroup_and_parents(const std::filesystem::path& mount,
                                                      std::string_view cgroup) {
  std::vector<std::filesystem::path> folders{mount};
  std::filesystem::path folder = mount;
  for (const auto& component : std::filesystem::path(cgroup).relative_path()) {
    if (component.empty() || component == "." || component == "..") continue;
    folder /= component;
    folders.push_back(folder);
  }
  return folders;
}

struct cgroup_lines {
  std::optional<std::string> v1_cpu;  ///< path of a v1 hierarchy with the cpu controller
  std::optional<std::string> v2;      ///< path in the v2 hierarchy ("0::<path>")
};

// Lines "<id>:<controllers>:<path>", controllers separated by commas.
cgroup_lines read_cgroup_lines(std::string_view contents) {
  cgroup_lines found;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    const std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (id == "0" && controllers.empty()) {
      found.v2 = path;
      continue;
    }
    while (!controllers.empty()) {
      const std::size_t comma = controllers.find(',');
      if (controllers.substr(0, comma) == "cpu") found.v1_cpu = path;
      controllers.remove_prefix(comma == std::string_view::npos ? controllers.size() : comma + 1);
    }
  }
  return found;
}

std::optional<unsigned> v1_limit(const std::filesystem::path& cgroup_root, std::string_view cgroup) {
  for (const char* mount : {"cpu,cpuacct", "cpu"}) {
    if (!platform::is_folder(cgroup_root / mount)) continue;
    std::optional<unsigned> limit;
    for (const auto& folder : cgroup_and_parents(cgroup_root / mount, cgroup)) {
      const auto quota = file_contents(folder / "cpu.cfs_quota_us");
      const auto period = file_contents(folder / "cpu.cfs_period_us");
      if (quota && period) limit = smaller(limit, parse_cfs_quota(*quota, *period));
    }
    return limit;
  }
  return std::nullopt;
}

std::optional<unsigned> v2_limit(const std::filesystem::path& cgroup_root, std::string_view cgroup) {
  std::optional<unsigned> limit;
  for (const auto& folder : cgroup_and_parents(cgroup_root, cgroup))
    if (const auto contents = file_contents(folder / "cpu.max"))
      limit = smaller(limit, parse_cpu_max(*contents));
  return limit;
}
#endif  // __linux__

}  // namespace

std::optional<unsigned> parse_cpu_max(std::string_view contents) {
  contents = trimmed(contents);
  const std::size_t space = contents.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = contents.substr(0, space);
  const auto period = whole_integer(contents.substr(space + 1));
  if (quota == "max" || !period) return std::nullopt;
  const auto quota_value = whole_integer(quota);
  if (!quota_value) return std::nullopt;
  return cpus_for(*quota_value, *period);
}

std::optional<unsigned> parse_cfs_quota(std::string_view quota, std::string_view period) {
  const auto quota_value = whole_integer(trimmed(quota));
  const auto period_value = whole_integer(trimmed(period));
  if (!quota_value || !period_value) return std::nullopt;
  return cpus_for(*quota_value, *period_value);  // -1, like any quota <= 0, limits nothing
}

std::optional<unsigned> cpu_quota_limit(const std::filesystem::path& root) {
#ifndef __linux__
  // cgroups are Linux's; elsewhere no quota is read.
  static_cast<void>(root);
  return std::nullopt;
#else
  const auto contents = file_contents(root / "proc/self/cgroup");
  if (!contents) return std::nullopt;
  const cgroup_lines lines = read_cgroup_lines(*contents);
  const std::filesystem::path cgroup_root = root / "sys/fs/cgroup";
  // With the cpu controller on a v1 hierarchy, the v2 one has none.
  if (lines.v1_cpu) return v1_limit(cgroup_root, *lines.v1_cpu);
  if (lines.v2) return v2_limit(cgroup_root, *lines.v2);
  return std::nullopt;
#endif
}

}  // namespace clipcorpus
