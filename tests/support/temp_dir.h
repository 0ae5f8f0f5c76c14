// Temporary files for tests: every test works on its own directory and its
// own settings file, never on the library's fixed settings path.
#ifndef KELMACC_TESTS_SUPPORT_TEMP_DIR_H_
#define KELMACC_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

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

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_TEMP_DIR_H_
