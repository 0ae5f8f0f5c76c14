// Faults of the settings file on real files: failures injected at each system
// call of a write through the writer's seam, crashed writers, a directory at
// the path, links planted by other users and files of other owners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "settings/ini_file.h"
#include "settings/posix_calls.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A fault test that cannot run here must not pass unseen where the test
// command runs (CI=true): there it fails.
#define SKIP_OR_FAIL_UNDER_CI(why)                    \
  do {                                                \
    const char* ci = std::getenv("CI");               \
    if (ci != nullptr && std::string(ci) == "true") { \
      FAIL() << "cannot run under CI: " << (why);     \
    }                                                 \
    GTEST_SKIP() << (why);                            \
  } while (false)

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Fails the `fail_at`-th system call (counting from 1) with `error`; counts
// every call of the thread while installed.
class InjectingCalls : public posix::SystemCalls {
 public:
  InjectingCalls(int fail_at, int error) : fail_at_(fail_at), error_(error) {
    posix::internal::ReplaceSystemCallsForTesting(this);
  }
  ~InjectingCalls() override {
    posix::internal::ReplaceSystemCallsForTesting(nullptr);
  }
  int calls() const { return count_; }
  bool hit() const { return hit_.has_value(); }
  posix::Call hit_call() const { return *hit_; }

 protected:
  int Fault(posix::Call call) override {
    if (++count_ != fail_at_) return 0;
    hit_ = call;
    return error_;
  }

 private:
  int fail_at_;
  int error_;
  int count_ = 0;
  std::optional<posix::Call> hit_;
};

TEST(SettingsFileFaults, AFailureAtAnyCallOfAWriteLeavesTheOldOrTheNewFile) {
  const std::string old_text = "[Temp]\r\nBusDate=2014-03-15\r\n";
  for (const bool existed : {true, false}) {
    const std::string new_text =
        existed ? "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=S001\r\n"
                : "[Temp]\r\nStaffReturnCode=S001\r\n";
    for (const int error : {ENOSPC, EIO, EINTR}) {
      std::map<std::string, int> failed_calls;  // call name -> times hit
      for (int fail_at = 1;; ++fail_at) {
        TempDir dir;
        const std::string file = dir.File("host.ini");
        if (existed) WriteFile(file, old_text);
        // A temporary file a crashed writer left: removing it is part of the
        // write too.
        WriteFile(dir.File("host.ini.tmp1-2"), "stale");
        bool threw = false;
        bool hit = false;
        std::string where;
        {
          InjectingCalls calls(fail_at, error);
          try {
            WriteIniValue("Temp", "StaffReturnCode", "S001", file);
          } catch (const Error& e) {
            threw = true;
            EXPECT_EQ(e.number(), kPathFileAccessError);
            EXPECT_NE(e.description().find(file), std::string::npos)
                << e.description();
          }
          hit = calls.hit();
          if (hit) where = posix::CallName(calls.hit_call());
        }
        const std::string label = std::string(existed ? "existing" : "new") +
                                  " file, " + std::strerror(error) + " at " +
                                  where + " (call " + std::to_string(fail_at) +
                                  ")";
        if (!hit) {
          // Past the last call: the write ran clean.
          EXPECT_FALSE(threw) << label;
          EXPECT_EQ(ReadFile(file), new_text) << label;
          break;
        }
        ++failed_calls[where];
        const std::set<std::string> names = Names(dir.path());
        const std::string text =
            std::filesystem::exists(file) ? ReadFile(file) : "(none)";
        if (threw) {
          EXPECT_TRUE(text == (existed ? old_text : "(none)") ||
                      text == new_text)
              << label << ": " << text;
        } else {
          EXPECT_EQ(text, new_text) << label;
        }
        // No temporary file of this write is left; the stale one may be.
        for (const std::string& name : names) {
          EXPECT_TRUE(name == "host.ini" || name == "host.ini.tmp1-2")
              << label << ": left " << name;
        }
        ASSERT_LT(fail_at, 200) << "the write never ends";
      }
      // The injection reached every kind of call a write makes.
      std::vector<const char*> kinds = {
          "open",  "fstat",   "lstat",
          "write", "fsync",   "rename",
          "close", "readdir", "fcntl(F_OFD_SETLK)",
          "unlink"};
      if (existed) kinds.insert(kinds.end(), {"read", "access", "fchmod"});
      for (const char* call : kinds) {
        EXPECT_GT(failed_calls[call], 0) << call << " never failed";
      }
    }
  }
}

TEST(SettingsFileFaults, AnInterruptedWriteIsRetried) {
  // EINTR at the write itself is no failure: the write goes on.
  TempDir dir;
  const std::string file = dir.File("host.ini");
  class InterruptEveryWrite : public posix::SystemCalls {
   protected:
    int Fault(posix::Call call) override {
      return call == posix::Call::kWrite && (interrupted_ = !interrupted_)
                 ? EINTR
                 : 0;
    }

   private:
    bool interrupted_ = false;
  } calls;
  posix::internal::ReplaceSystemCallsForTesting(&calls);
  WriteIniValue("Temp", "K", "v", file);
  posix::internal::ReplaceSystemCallsForTesting(nullptr);
  EXPECT_EQ(ReadFile(file), "[Temp]\r\nK=v\r\n");
}

TEST(SettingsFileFaults, TheNextWriteRemovesOnlyStaleTemporaryFiles) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");

  // A writer that dies between creating its temporary file and the rename.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    class DieAtRename : public posix::SystemCalls {
     protected:
      int Fault(posix::Call call) override {
        if (call == posix::Call::kRename) ::_exit(9);
        return 0;
      }
    } calls;
    posix::internal::ReplaceSystemCallsForTesting(&calls);
    WriteIniValue("Temp", "StaffReturnCode", "crashed", file);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  std::set<std::string> crashed;
  for (const std::string& name : Names(dir.path())) {
    if (name != "host.ini") crashed.insert(name);
  }
  ASSERT_EQ(crashed.size(), 1u) << "the crash left no temporary file";

  // A live writer's temporary file: it holds its lock.
  const std::string live = dir.File("host.ini.tmp77-1");
  WriteFile(live, "being written");
  const int live_fd = ::open(live.c_str(), O_RDWR);
  ASSERT_GE(live_fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(live_fd, F_OFD_SETLK, &lock), 0);

  // Names that are not our temporary files, and a link with our name.
  const std::vector<std::string> others = {
      "host.ini.tmp",    "host.ini.tmp12",      "host.ini.tmp12-",
      "host.ini.tmpx-1", "host.ini.tmp1-2.bak", "host.ini.bak",
      "other.ini.tmp1-2"};
  for (const std::string& name : others) WriteFile(dir.File(name), "keep");
  WriteFile(dir.File("target"), "keep");
  std::filesystem::create_symlink(dir.File("target"),
                                  dir.File("host.ini.tmp5-5"));

  WriteIniValue("Temp", "StaffReturnCode", "S001", file);

  std::set<std::string> expected(others.begin(), others.end());
  expected.insert(
      {"host.ini", "host.ini.tmp77-1", "target", "host.ini.tmp5-5"});
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(ReadFile(live), "being written");
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  ::close(live_fd);
}

TEST(SettingsFileFaults, WhatIsNotAReadableFileReadsAsMissing) {
  // A directory, a link to one, a FIFO (which must not hang the read) and an
  // I/O error: each reads as a missing file, and a Save fails with error 75
  // naming the path and leaves things as they were.
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const TempDir& dir)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"directory",
       [](const std::string& path, const TempDir&) {
         std::filesystem::create_directory(path);
       },
       "Is a directory"},
      {"link to a directory",
       [](const std::string& path, const TempDir& dir) {
         std::filesystem::create_directory(dir.File("sub"));
         std::filesystem::create_directory_symlink(dir.File("sub"), path);
       },
       "Is a directory"},
      {"fifo",
       [](const std::string& path, const TempDir&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("host.ini");
    c.make(path, dir);
    EXPECT_EQ(ReadIniValue("Temp", "BusDate", path), "") << c.name;
    const IniLookup found = LookUpIniValue("Temp", "BusDate", path);
    EXPECT_FALSE(found.value.has_value()) << c.name;
    EXPECT_EQ(found.problem, c.reason) << c.name;
    const std::set<std::string> before = Names(dir.path());
    try {
      WriteIniValue("Temp", "StaffReturnCode", "S001", path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError) << c.name;
      EXPECT_NE(e.description().find(path), std::string::npos)
          << e.description();
      EXPECT_NE(e.description().find(c.reason), std::string::npos)
          << e.description();
    }
    EXPECT_EQ(Names(dir.path()), before) << c.name;
  }

  TempDir dir;
  const std::string path = dir.File("host.ini");
  WriteFile(path, "[Temp]\r\nBusDate=2014-03-15\r\n");
  class FailReads : public posix::SystemCalls {
   protected:
    int Fault(posix::Call call) override {
      return call == posix::Call::kRead ? EIO : 0;
    }
  } calls;
  posix::internal::ReplaceSystemCallsForTesting(&calls);
  const IniLookup found = LookUpIniValue("Temp", "BusDate", path);
  EXPECT_THROW(WriteIniValue("Temp", "K", "v", path), Error);
  posix::internal::ReplaceSystemCallsForTesting(nullptr);
  EXPECT_FALSE(found.value.has_value());
  EXPECT_EQ(found.problem, std::strerror(EIO));
  EXPECT_EQ(ReadFile(path), "[Temp]\r\nBusDate=2014-03-15\r\n");
}

constexpr uid_t kOtherUser = 54321;

TEST(SettingsFileFaults, ALinkPlantedByAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_UNDER_CI("links of another user need root (lchown)");
  }
  struct Case {
    const char* name;
    mode_t dir_mode;
    uid_t dir_owner;
    uid_t link_owner;
    bool refused;
  };
  const Case cases[] = {
      {"sticky, world-writable, another user's link", 01777, 0, kOtherUser,
       true},
      {"world-writable, another user's link", 0777, 0, kOtherUser, true},
      {"sticky only, another user's link", 01755, 0, kOtherUser, true},
      {"closed directory, another user's link", 0755, 0, kOtherUser, false},
      {"sticky, the directory owner's link", 01777, kOtherUser, kOtherUser,
       false},
      {"sticky, this user's link", 01777, 0, 0, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.dir_mode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.dir_owner, 0), 0);
    // A file only root may read and write.
    const std::string secret = dir.File("secret");
    WriteFile(secret, "root only\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string path = shared + "/kelm7Temp.ini";
    ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), c.link_owner, 0), 0);

    if (c.refused) {
      try {
        WriteIniValue("Temp", "StaffReturnCode", "S001", path);
        ADD_FAILURE() << c.name << ": followed";
      } catch (const Error& e) {
        EXPECT_EQ(e.number(), kPathFileAccessError) << c.name;
        EXPECT_NE(e.description().find(path), std::string::npos)
            << e.description();
        EXPECT_NE(e.description().find("belongs to user 54321"),
                  std::string::npos)
            << e.description();
      }
      EXPECT_EQ(ReadFile(secret), "root only\n") << c.name;
    } else {
      WriteIniValue("Temp", "StaffReturnCode", "S001", path);
      EXPECT_EQ(ReadFile(secret),
                "root only\n[Temp]\r\nStaffReturnCode=S001\r\n")
          << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.name;
  }
}

TEST(SettingsFileFaults, AWriteKeepsTheFilesOwnerOrSaysItCouldNot) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_TRUE(WriteIniValue("Temp", "StaffReturnCode", "S001", file).empty());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Where the owner cannot be kept (as for a user who is not root), the
    // Save still succeeds and says so.
    class RefuseChown : public posix::SystemCalls {
     protected:
      int Fault(posix::Call call) override {
        return call == posix::Call::kFchown ? EPERM : 0;
      }
    } calls;
    posix::internal::ReplaceSystemCallsForTesting(&calls);
    const std::vector<std::string> notices =
        WriteIniValue("Temp", "StaffReturnCode", "S002", file);
    posix::internal::ReplaceSystemCallsForTesting(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(file), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("instead of user 54321"), std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find(std::strerror(EPERM)), std::string::npos)
        << notices[0];
    EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S002");
  } else {
    SKIP_OR_FAIL_UNDER_CI("files of another owner need root (chown)");
  }
}

}  // namespace
}  // namespace kelmacc
