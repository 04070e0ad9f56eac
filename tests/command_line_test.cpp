#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"

namespace clipcorpus {
namespace {

int status_of(std::vector<std::string> arguments, command_line* parsed = nullptr,
              const host_rules& host = posix_host) {
  arguments.insert(arguments.begin(), "clipcorpus");
  const command_line result = parse_command_line(arguments, host);
  if (!result.refusal.empty()) return usage_status;
  if (parsed != nullptr) *parsed = result;
  return 0;
}

TEST(ParseCommandLine, TakesTheFirstArgument) {
  command_line parsed;
  ASSERT_EQ(status_of({"4d1c2f", "ignored", "--help"}, &parsed), 0);
  EXPECT_FALSE(parsed.show_help);
  EXPECT_EQ(parsed.user_uuid, "4d1c2f");
  ASSERT_EQ(status_of({"user with spaces"}, &parsed), 0);
  EXPECT_EQ(parsed.user_uuid, "user with spaces");
}

TEST(ParseCommandLine, Help) {
  for (const char* flag : {"-h", "--help"}) {
    command_line parsed;
    ASSERT_EQ(status_of({flag}, &parsed), 0);
    EXPECT_TRUE(parsed.show_help);
  }
}

TEST(ParseCommandLine, RefusesWithUsageStatus) {
  const std::vector<std::vector<std::string>> refused = {
      {}, {""}, {"."}, {".."}, {"../other"}, {"a/b"}, {"/abs"}, {"-x"}, {"--version"}, {"-"},
  };
  for (const auto& arguments : refused) EXPECT_EQ(status_of(arguments), usage_status);
}

TEST(ParseCommandLine, WindowsRules) {
  EXPECT_EQ(status_of({"a\\b"}, nullptr, windows_host), usage_status);
  EXPECT_EQ(status_of({"C:user"}, nullptr, windows_host), usage_status);
  EXPECT_EQ(status_of({"CON"}, nullptr, windows_host), usage_status);
  EXPECT_EQ(status_of({"user."}, nullptr, windows_host), usage_status);
  EXPECT_EQ(status_of({"Jürgen-7"}, nullptr, windows_host), 0);
  EXPECT_EQ(status_of({"a\\b"}, nullptr, posix_host), 0);
}

}  // namespace
}  // namespace clipcorpus
