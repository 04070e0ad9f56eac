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
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  try {
    const command_line result = parse_command_line(static_cast<int>(argv.size()), argv.data(), host);
    if (parsed != nullptr) *parsed = result;
    return 0;
  } catch (const run_failure& failure) {
    return failure.status;
  }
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
  EXPECT_EQ(status_of({"a\\b"}, nullptr, posix_host), 0);
}

}  // namespace
}  // namespace clipcorpus
