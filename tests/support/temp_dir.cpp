#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/settings_path.h"

namespace kelmacc::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelmacc-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedSettingsFile::ScopedSettingsFile() : path_(dir_.File("kelm7Temp.ini")) {
  internal::OverrideSettingsPathForTesting(path_);
}

ScopedSettingsFile::~ScopedSettingsFile() {
  internal::OverrideSettingsPathForTesting("");
}

void ScopedSettingsFile::Write(const std::string& content) const {
  WriteFile(path_, content);
}

std::string ScopedSettingsFile::Read() const { return ReadFile(path_); }

bool ScopedSettingsFile::Exists() const {
  return std::filesystem::exists(path_);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

}  // namespace kelmacc::testing
