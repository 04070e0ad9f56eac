/*
 * Tests reading a CPU limit from Linux control groups: the parser of a v2 cpu.max line, the parser
 * of the v1 quota and period files, and, on Linux only, cpu_quota_limit run against a fake /proc
 * and /sys built in a scratch folder. Every row gives the input and the expected CPU count, with
 * std::nullopt wherever no limit should result, which includes every malformed input.
 */
#include "app/cpu_quota.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/test_support.hpp"

namespace clipcorpus {
namespace {

using namespace testing;
// This is the expected result for every row that must yield no limit.
constexpr std::optional<unsigned> no_limit = std::nullopt;

TEST(ParseCpuMax, QuotaOverPeriodRoundedUp) {
  struct row {
    const char* contents;
    std::optional<unsigned> cpus;
  };
  // Valid rows divide the quota by the period and round up: 150000 / 100000 is 1.5, so 2; 100001 /
  // 100000 also gives 2; and 1000 / 100000 still gives 1. These all give no limit: a quota of max,
  // a missing, zero or negative period, a zero or negative quota, fractions, extra fields, doubled
  // spaces, trailing characters and numbers too large to read.
  const row rows[] = {
      {"max 100000\n", no_limit},
      {"max", no_limit},
      {"150000 100000\n", 2},
      {"50000 100000\n", 1},
      {"1000 100000\n", 1},
      {"100000 100000\n", 1},
      {"100001 100000\n", 2},
      {"200000 100000", 2},
      {"400000 50000\n", 8},
      {"9223372036854775807 1\n", no_limit},  // more CPUs than anyone has
      {"", no_limit},
      {"\n", no_limit},
      {"150000\n", no_limit},
      {"150000 0\n", no_limit},
      {"150000 -100000\n", no_limit},
      {"0 100000\n", no_limit},
      {"-1 100000\n", no_limit},
      {"1.5 1\n", no_limit},
      {"150000 100000 7\n", no_limit},
      {"150000  100000\n", no_limit},
      {"150000 10000x\n", no_limit},
      {"max max\n", no_limit},
      {"99999999999999999999 100000\n", no_limit},
  };
  // The contents are quoted in the failure message, so empty and newline-only rows can be told
  // apart.
  for (const row& r : rows) EXPECT_EQ(parse_cpu_max(r.contents), r.cpus) << '"' << r.contents << '"';
}

TEST(ParseCfsQuota, QuotaOverPeriodRoundedUp) {
  struct row {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  };
  // Here the quota and the period come from separate files. A quota of -1 means unlimited, and
  // 300000 over 100000 gives 3.
  const row rows[] = {
      {"-1\n", "100000\n", no_limit},
      {"150000\n", "100000\n", 2},
      {"50000\n", "100000\n", 1},
      {"300000\n", "100000\n", 3},
      {"150000\n", "0\n", no_limit},
      {"150000\n", "-100000\n", no_limit},
      {"0\n", "100000\n", no_limit},
      {"-2\n", "100000\n", no_limit},
      {"", "100000\n", no_limit},
      {"150000\n", "", no_limit},
      {"lots\n", "100000\n", no_limit},
  };
  for (const row& r : rows)
    EXPECT_EQ(parse_cfs_quota(r.quota, r.period), r.cpus) << r.quota << " / " << r.period;
}

#ifdef __linux__
// A fake /proc and /sys: relative path -> contents.
using file_tree = std::map<std::string, std::string>;

// Writes each path of the tree under a fresh scratch root, making its parent folders first, then
// calls cpu_quota_limit with that root. This way only the fake files take part.
std::optional<unsigned> limit_in(const file_tree& files) {
  scratch_folder root;
  for (const auto& [path, contents] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    write_file(root / path, contents);
  }
  return cpu_quota_limit(root.path());
}

// These paths are relative to the fake root. v2 is the unified hierarchy's mount point, and a
// cgroup's own folder is this path plus the path after "0::" in the self file.
const std::string self_cgroup = "proc/self/cgroup";
const std::string v2 = "sys/fs/cgroup/";

TEST(CpuQuotaLimit, CgroupV2) {
  struct row {
    const char* what;
    file_tree files;
    std::optional<unsigned> cpus;
  };
  // The limit is the smallest found over the cgroup's own folder and every parent up to the mount
  // point: for /a/b/c the rows give 3, 8 and 2, so the result is 2. An unreadable cpu.max in the
  // chain is passed over. When the cgroup's own folder is missing, the mount point's cpu.max
  // counts. A missing self file, or one without a 0:: line, gives no limit.
  const row rows[] = {
      {"own cgroup", {{self_cgroup, "0::/user/job\n"}, {v2 + "user/job/cpu.max", "150000 100000\n"}}, 2},
      {"unlimited", {{self_cgroup, "0::/user/job\n"}, {v2 + "user/job/cpu.max", "max 100000\n"}}, no_limit},
      {"a parent's limit",
       {{self_cgroup, "0::/user/job\n"},
        {v2 + "user/job/cpu.max", "max 100000\n"},
        {v2 + "user/cpu.max", "50000 100000\n"}},
       1},
      {"the smallest of the chain",
       {{self_cgroup, "0::/a/b/c\n"},
        {v2 + "a/b/c/cpu.max", "300000 100000\n"},
        {v2 + "a/b/cpu.max", "800000 100000\n"},
        {v2 + "a/cpu.max", "200000 100000\n"}},
       2},
      {"a garbage file among limits",
       {{self_cgroup, "0::/a/b\n"}, {v2 + "a/b/cpu.max", "what\n"}, {v2 + "a/cpu.max", "300000 100000\n"}},
       3},
      // A container that sees only its own cgroup, at the mount point.
      {"cgroup folder not visible",
       {{self_cgroup, "0::/docker/abc\n"}, {v2 + "cpu.max", "250000 100000\n"}},
       3},
      {"root cgroup", {{self_cgroup, "0::/\n"}, {v2 + "cgroup.procs", ""}}, no_limit},
      {"no cpu.max anywhere", {{self_cgroup, "0::/user/job\n"}, {v2 + "user/job/cgroup.procs", ""}}, no_limit},
      {"garbage cpu.max", {{self_cgroup, "0::/job\n"}, {v2 + "job/cpu.max", "150000\n"}}, no_limit},
      {"no /proc/self/cgroup", {{v2 + "cpu.max", "100000 100000\n"}}, no_limit},
      {"garbage /proc/self/cgroup", {{self_cgroup, "nothing here\n"}, {v2 + "cpu.max", "100000 100000\n"}}, no_limit},
      {"no newline at the end", {{self_cgroup, "0::/job"}, {v2 + "job/cpu.max", "150000 100000"}}, 2},
  };
  for (const row& r : rows) EXPECT_EQ(limit_in(r.files), r.cpus) << r.what;
}

TEST(CpuQuotaLimit, CgroupV1) {
  // This is a hybrid self file: the v1 cpu,cpuacct line names the cgroup, and a 0:: line is also
  // present, so a v2 cpu.max could be read.
  const std::string hybrid_self =
      "9:name=systemd:/user/job\n4:memory:/user/job\n3:cpuset:/\n2:cpu,cpuacct:/user/job\n0::/user/job\n";
  const std::string joined = "sys/fs/cgroup/cpu,cpuacct/";
  const std::string split = "sys/fs/cgroup/cpu/";
  struct row {
    const char* what;
    file_tree files;
    std::optional<unsigned> cpus;
  };
  // The v1 limit comes from the folder mounted for the controller list that holds cpu, whether cpu
  // is joined with cpuacct in either order or stands alone. A parent's quota counts as in v2: -1
  // in user/job and 120000 in user gives 2. Once a v1 cpu line exists, a v2 cpu.max is ignored;
  // without one, v2 is read. A missing or zero period gives no limit.
  const row rows[] = {
      {"cpu,cpuacct mount",
       {{self_cgroup, hybrid_self},
        {joined + "user/job/cpu.cfs_quota_us", "150000\n"},
        {joined + "user/job/cpu.cfs_period_us", "100000\n"}},
       2},
      {"cpu mount of its own",
       {{self_cgroup, "2:cpuacct:/\n1:cpu:/job\n0::/\n"},
        {split + "job/cpu.cfs_quota_us", "50000\n"},
        {split + "job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"controllers in the other order",
       {{self_cgroup, "3:cpuacct,cpu:/job\n"},
        {joined + "job/cpu.cfs_quota_us", "400000\n"},
        {joined + "job/cpu.cfs_period_us", "100000\n"}},
       4},
      {"unlimited",
       {{self_cgroup, hybrid_self},
        {joined + "user/job/cpu.cfs_quota_us", "-1\n"},
        {joined + "user/job/cpu.cfs_period_us", "100000\n"}},
       no_limit},
      {"a parent's limit",
       {{self_cgroup, hybrid_self},
        {joined + "user/job/cpu.cfs_quota_us", "-1\n"},
        {joined + "user/job/cpu.cfs_period_us", "100000\n"},
        {joined + "user/cpu.cfs_quota_us", "120000\n"},
        {joined + "user/cpu.cfs_period_us", "100000\n"}},
       2},
      {"cgroup folder not visible",
       {{self_cgroup, "5:cpu,cpuacct:/docker/abc\n"},
        {joined + "cpu.cfs_quota_us", "200000\n"},
        {joined + "cpu.cfs_period_us", "100000\n"}},
       2},
      {"the period missing",
       {{self_cgroup, hybrid_self}, {joined + "user/job/cpu.cfs_quota_us", "150000\n"}},
       no_limit},
      {"a zero period",
       {{self_cgroup, hybrid_self},
        {joined + "user/job/cpu.cfs_quota_us", "150000\n"},
        {joined + "user/job/cpu.cfs_period_us", "0\n"}},
       no_limit},
      // The v1 cpu controller rules: a v2 cpu.max is not looked at.
      {"v1 before v2",
       {{self_cgroup, hybrid_self},
        {joined + "user/job/cpu.cfs_quota_us", "-1\n"},
        {joined + "user/job/cpu.cfs_period_us", "100000\n"},
        {v2 + "user/job/cpu.max", "100000 100000\n"}},
       no_limit},
      // cpuset and cpuacct alone are not the cpu controller.
      {"cpuset is not cpu",
       {{self_cgroup, "3:cpuset:/job\n2:cpuacct:/job\n0::/job\n"}, {v2 + "job/cpu.max", "300000 100000\n"}},
       3},
      {"no cpu mount", {{self_cgroup, "2:cpu,cpuacct:/job\n"}}, no_limit},
  };
  for (const row& r : rows) EXPECT_EQ(limit_in(r.files), r.cpus) << r.what;
}

#endif  // __linux__: elsewhere no quota is read

}  // namespace
}  // namespace clipcorpus
