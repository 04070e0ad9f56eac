// Windows only: the built clipcorpus.exe carries version information with
// the version that --version prints, and the manifest that declares
// long-path awareness and UTF-8 as its code page.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.hpp"
#include "tests/run_fixture.hpp"

namespace clipcorpus {
namespace {

using namespace testing;

// Looks up one entry of the version resource's string table under a fixed key. The length counts
// characters including the terminating zero, so one is dropped; a missing entry or a zero length
// gives an empty string.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
      length == 0)
    return {};
  return std::wstring(value, length - 1);
}

TEST(WindowsResources, VersionInformationAndManifest) {
  const std::filesystem::path program = platform::path_from_utf8(CLIPCORPUS_BINARY);
  DWORD ignored = 0;
  // A size of 0 means the file carries no version resource, and GetLastError then says why.
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information, error " << ::GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  // Going through path turns the UTF-8 build-time version into the wide string the resource holds.
  const std::wstring expected = platform::path_from_utf8(CLIPCORPUS_EXPECTED_VERSION).wstring();
  EXPECT_EQ(version_string(info, L"ProductVersion"), expected);
  EXPECT_EQ(version_string(info, L"FileVersion"), expected);
  EXPECT_EQ(version_string(info, L"ProductName"), L"clipcorpus");

  scratch_folder folder;
  const child_result version = run_clipcorpus(folder.path(), {"--version"});
  ASSERT_EQ(version.status, 0) << version.err;
  // rfind at position 0 is a prefix test: the output must begin with "clipcorpus", the version and
  // " (".
  EXPECT_EQ(version.out.rfind(std::string("clipcorpus ") + CLIPCORPUS_EXPECTED_VERSION + " (", 0), 0u)
      << version.out;

  // Loaded as a data file, so its resources can be read without running any of its code.
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const HGLOBAL loaded = ::LoadResource(image, found);
  // Resource bytes are not zero-terminated; SizeofResource gives the length.
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(image, found));
  // The search matches exact text, so the manifest must spell the element and its namespace
  // exactly like this.
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);
  ::FreeLibrary(image);
}

}  // namespace
}  // namespace clipcorpus
