#pragma once
/// The CPU time a cgroup quota grants the process, as a whole number of
/// CPUs: a container given 1.5 CPUs gets no faster with 16 threads than with 2.

#include <filesystem>
#include <optional>
#include <string_view>

namespace clipcorpus {

/// The CPUs that cgroup v2 `cpu.max` contents ("<quota> <period>", in
/// microseconds, or "max <period>") allow, rounded up and at least 1.
/// No limit for "max", and for anything that is not two positive integers.
std::optional<unsigned> parse_cpu_max(std::string_view contents);

/// The same for cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us`
/// contents; a quota of -1 is no limit.
std::optional<unsigned> parse_cfs_quota(std::string_view quota, std::string_view period);

/// The CPU limit of this process's own cgroup and of every cgroup above it
/// (the smallest one counts), as `<root>/proc/self/cgroup` names it and
/// `<root>/sys/fs/cgroup` holds it: v1 when a v1 hierarchy carries the cpu
/// controller, v2 otherwise. No limit when no file says there is one; files
/// that are missing or unreadable count as none.
std::optional<unsigned> cpu_quota_limit(const std::filesystem::path& root = "/");

}  // namespace clipcorpus
