/*
 * Gives each test files of its own: a randomly named directory that is removed on destruction, and
 * a settings file inside such a directory that the library is pointed at meanwhile. The free
 * functions read and write whole files as raw bytes and report trouble as test failures instead of
 * throwing.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"

namespace kelmacc::testing {

TempDir::TempDir() {
  // create_directory fails on a name that exists, so the directory found is
  // new and ours (as with mkdtemp, which Windows lacks).
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "kelmacc-test-";
    // 26 letters and 10 digits make 36, so the index stops short of the string's terminating null.
    // Eight draws allow about 2.8 trillion names, and a clash just costs one of the 100 attempts.
    for (int i = 0; i < 8; ++i) name += kLetters[random() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = (base / name).string();
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary directory in " << base;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner access again, in case a test took it away from the directory, so that
  // remove_all can empty it. The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedSettingsFile::ScopedSettingsFile() : path_(dir_.File("kelm7Temp.ini")) {
  internal::OverrideSettingsPathForTesting(path_);
}

ScopedSettingsFile::~ScopedSettingsFile() {
  // Runs before dir_ is destroyed, so the library lets go of the path while the directory still
  // exists.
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
  // Binary mode keeps Windows from turning "\n" into "\r\n", so tests control the exact bytes.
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

std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Utf16File(std::u16string_view text, bool big_endian) {
  // The text "A" (0x0041) gives FF FE 41 00, or FE FF 00 41 when big_endian is set.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

bool SaveStaffCode(const std::string& file) {
  try {
    WriteIniValue("Temp", "StaffReturnCode", "S001", file);
    return true;
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kPathFileAccessError) << e.description();
    EXPECT_NE(e.description().find(file), std::string::npos) << e.description();
    return false;
  }
}

}  // namespace kelmacc::testing
