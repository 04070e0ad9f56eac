/*
 * Tests `parse_command_line` with tables of arguments, each preceded by a program name. The first
 * argument decides the outcome: the help and version flags, any other option starting with a dash
 * (refused), or a user id that must name one folder. Arguments after the first are not looked at.
 * The host rules passed in decide which ids are refused.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipcorpus {
namespace {

// Puts a program name in front so that rows list only the user's arguments; the host rules are
// those of `posix_host` unless given.
command_line parse(std::vector<std::string> arguments, const host_rules& host = posix_host) {
  arguments.insert(arguments.begin(), "clipcorpus");
  return parse_command_line(arguments, host);
}

TEST(ParseCommandLine, TakesTheFirstArgument) {
  struct row {
    std::vector<std::string> arguments;
    command_action action;
    std::string user_uuid;
  };
  // Only the first argument counts: "--help" after an id still runs, and "-x" after "--version" is
  // not refused.
  const row rows[] = {
      {{"4d1c2f", "ignored", "--help"}, command_action::run, "4d1c2f"},
      {{"user with spaces"}, command_action::run, "user with spaces"},
      {{"a-b"}, command_action::run, "a-b"},
      {{"-h"}, command_action::show_help, ""},
      {{"--help", "4d1c2f"}, command_action::show_help, ""},
      {{"--version"}, command_action::show_version, ""},
      {{"--version", "-x"}, command_action::show_version, ""},
  };
  for (const row& r : rows) {
    const command_line parsed = parse(r.arguments);
    // Every row here has at least one argument, since its first one labels failures.
    EXPECT_EQ(parsed.action, r.action) << r.arguments[0];
    EXPECT_EQ(parsed.user_uuid, r.user_uuid) << r.arguments[0];
    EXPECT_EQ(parsed.refusal, "") << r.arguments[0];
  }
}

TEST(ParseCommandLine, RefusalsAreOneLineMessages) {
  const std::string not_a_folder = ": it must be a single folder name inside audio_files";
  struct row {
    std::vector<std::string> arguments;
    std::string refusal;
  };
  // This table has a row with no arguments, so failures are labelled by the expected refusal
  // instead. "-" and "--" are refused as options, not taken as ids.
  const row rows[] = {
      {{}, "missing user id"},
      {{"-x"}, "unknown option '-x'"},
      {{"-"}, "unknown option '-'"},
      {{"-v"}, "unknown option '-v'"},
      {{"--versions"}, "unknown option '--versions'"},
      {{"--", "4d1c2f"}, "unknown option '--'"},
      {{"-x", "4d1c2f"}, "unknown option '-x'"},
      {{""}, "invalid user id ''" + not_a_folder},
      {{"."}, "invalid user id '.'" + not_a_folder},
      {{".."}, "invalid user id '..'" + not_a_folder},
      {{"../other"}, "invalid user id '../other'" + not_a_folder},
      {{"a/b"}, "invalid user id 'a/b'" + not_a_folder},
      {{"/abs"}, "invalid user id '/abs'" + not_a_folder},
  };
  for (const row& r : rows) {
    const command_line parsed = parse(r.arguments);
    EXPECT_EQ(parsed.action, command_action::refuse) << r.refusal;
    EXPECT_EQ(parsed.refusal, r.refusal);
    EXPECT_EQ(parsed.user_uuid, "") << r.refusal;
  }
}

// The same name can fare differently by host: "a\\b" is refused under `windows_host` but runs
// under `posix_host`.
TEST(ParseCommandLine, WindowsRules) {
  EXPECT_EQ(parse({"a\\b"}, windows_host).action, command_action::refuse);
  EXPECT_EQ(parse({"C:user"}, windows_host).action, command_action::refuse);
  EXPECT_EQ(parse({"CON"}, windows_host).action, command_action::refuse);
  EXPECT_EQ(parse({"user."}, windows_host).action, command_action::refuse);
  EXPECT_EQ(parse({"Jürgen-7"}, windows_host).action, command_action::run);
  EXPECT_EQ(parse({"a\\b"}, posix_host).action, command_action::run);
}

}  // namespace
}  // namespace clipcorpus
