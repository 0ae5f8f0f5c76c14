// Temporary files for tests: every test works on its own directory and its
// own settings file, never on the library's fixed settings path.
#ifndef KELMACC_TESTS_SUPPORT_TEMP_DIR_H_
#define KELMACC_TESTS_SUPPORT_TEMP_DIR_H_

#include <set>
#include <string>
#include <string_view>

namespace kelmacc::testing {

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the library's settings path at a file in a fresh directory for the
// lifetime of the object.
class ScopedSettingsFile {
 public:
  ScopedSettingsFile();
  ~ScopedSettingsFile();

  const std::string& path() const { return path_; }
  void Write(const std::string& content) const;
  std::string Read() const;
  bool Exists() const;

 private:
  TempDir dir_;
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
// The file's bytes; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);

// The names in a directory.
std::set<std::string> FileNames(const std::string& dir);

// The bytes of a UTF-16 file with its byte-order mark: little-endian (FF FE)
// or big-endian (FE FF).
std::string Utf16File(std::u16string_view text, bool big_endian = false);

// Saves "S001" as StaffReturnCode in [Temp] of `file`: true when it was
// written, false when the write failed with error 75 naming the file (any
// other failure fails the test).
bool SaveStaffCode(const std::string& file);

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_TEMP_DIR_H_
