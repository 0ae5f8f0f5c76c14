// Faults of the settings file on real POSIX files: crashed writers, a
// directory at the path, links planted by other users, files of other owners,
// the till's users and group, two writers at once. The failure or stop of
// every step of a write, on every system: settings_file_steps_test.cpp.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/host_settings.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_file_common.h"
#include "support/settings_file_double.h"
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
  return testing::FileNames(dir);
}

TEST(SettingsFileFaults, TheNextWriteRemovesOurTemporaryFilesAndNothingElse) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");

  // A writer that dies between creating its temporary file and the rename.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    class DieAtReplace : public testing::FileSystemDouble {
     protected:
      std::optional<settings_file::Status> Before(testing::Step step) override {
        if (step == testing::Step::kReplace) ::_exit(9);
        return std::nullopt;
      }
    } fs;
    WriteIniValue("Temp", "StaffReturnCode", "crashed", file);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  std::set<std::string> crashed;
  for (const std::string& name : Names(dir.path())) {
    if (name != "host.ini" && name != "host.ini.lock") crashed.insert(name);
  }
  ASSERT_EQ(crashed.size(), 1u) << "the crash left no temporary file";

  // Another temporary file of our names: under the writers' lock no other
  // writer is at work, so it is a crashed writer's too.
  const std::string other_crash = dir.File("host.ini.tmp77-1");
  WriteFile(other_crash, "left by a crash");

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
  expected.insert({"host.ini", "host.ini.lock", "target", "host.ini.tmp5-5"});
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(ReadFile(dir.File("target")), "keep");
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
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
  class FailReads : public testing::FileSystemDouble {
   protected:
    std::optional<settings_file::Status> Before(testing::Step step) override {
      if (step != testing::Step::kReadWhole) return std::nullopt;
      return settings_file::Status{settings_file::Failure::kOther,
                                   std::strerror(EIO)};
    }
  };
  IniLookup found;
  {
    FailReads fs;
    found = LookUpIniValue("Temp", "BusDate", path);
    EXPECT_THROW(WriteIniValue("Temp", "K", "v", path), Error);
  }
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

TEST(SettingsFileFaults, AWriteByRootKeepsTheFilesOwnerAndMode) {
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
  } else {
    SKIP_OR_FAIL_UNDER_CI("files of another owner need root (chown)");
  }
}

// The till's users, as the packages make them: a directory root:kelmacc 2770
// (group-writable, set-group-ID), root and two members of the group, each
// with the usual umask 022 and a private primary group of its own.
constexpr gid_t kTillGroup = 54000;
struct Identity {
  const char* name;
  uid_t uid;
  gid_t gid;
};
constexpr Identity kRoot{"root", 0, 0};
constexpr Identity kAnna{"anna", 54001, 54001};
constexpr Identity kBert{"bert", 54002, 54002};

// Starts `run` in a child process as `who` with umask `mask`; the child's
// exit status says whether `run` held (Succeeded), what went wrong is on the
// test's standard error.
pid_t StartAs(const Identity& who, const std::function<bool()>& run,
              mode_t mask = 022) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(mask);
    if (who.uid != 0) {
      const gid_t groups[] = {kTillGroup};
      if (::setgroups(1, groups) != 0 ||
          ::setresgid(who.gid, who.gid, who.gid) != 0 ||
          ::setresuid(who.uid, who.uid, who.uid) != 0) {
        std::fprintf(stderr, "%s: cannot become the user: %s\n", who.name,
                     std::strerror(errno));
        ::_exit(3);
      }
    }
    bool ok = false;
    try {
      ok = run();
    } catch (const Error& e) {
      std::fprintf(stderr, "%s: %s\n", who.name, e.description().c_str());
    }
    ::_exit(ok ? 0 : 1);
  }
  return child;
}

bool Succeeded(pid_t child) {
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunAs(const Identity& who, const std::function<bool()>& run,
           mode_t mask = 022) {
  return Succeeded(StartAs(who, run, mask));
}

// A directory as kelmacc-common makes /var/lib/kelmacc, in `dir`.
std::string TillDirectory(const TempDir& dir) {
  const std::string till = dir.File("kelmacc");
  std::filesystem::create_directory(till);
  EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(::chown(till.c_str(), 0, kTillGroup), 0);
  EXPECT_EQ(::chmod(till.c_str(), 02770), 0);
  return till;
}

TEST(SettingsFileUsers, AnyMemberOfTheGroupSavesAfterAnyOtherAndAfterRoot) {
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_UNDER_CI("other users need root (setresuid)");
  }
  std::vector<Identity> order = {kRoot, kAnna, kBert};
  std::sort(order.begin(), order.end(),
            [](const Identity& a, const Identity& b) { return a.uid < b.uid; });
  // Root and the users with the usual umask, then the users with one that
  // shares nothing (root keeps 022).
  for (const mode_t mask : {022, 077}) {
    do {
      std::string label = mask == 022 ? "umask 022: " : "umask 077: ";
      for (const Identity& who : order) label += std::string(who.name) + " ";
      TempDir dir;
      const std::string till = TillDirectory(dir);
      const std::string file = till + "/kelm7Temp.ini";
      // Each writes twice, so each also writes after the one who wrote last.
      for (int round = 0; round < 2; ++round) {
        for (const Identity& who : order) {
          const std::string code =
              std::string(who.name) + std::to_string(round);
          EXPECT_TRUE(RunAs(
              who,
              [&] {
                WriteIniValue("Temp", "StaffReturnCode", code, file);
                return ReadIniValue("Temp", "StaffReturnCode", file) == code;
              },
              who.uid == 0 ? 022 : mask))
              << label << "then " << who.name << " (round " << round << ")";
        }
      }
      // Every file beside the settings file is the group's, readable and
      // writable by it.
      for (const std::string& name : Names(till)) {
        struct stat st {};
        ASSERT_EQ(::lstat((till + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, kTillGroup) << label << name;
        EXPECT_EQ(st.st_mode & 0060, 0060u) << label << name;
      }
      EXPECT_EQ(Names(till),
                (std::set<std::string>{"kelm7Temp.ini", "kelm7Temp.ini.lock"}))
          << label;
    } while (std::next_permutation(
        order.begin(), order.end(),
        [](const Identity& a, const Identity& b) { return a.uid < b.uid; }));
  }
}

TEST(SettingsFileUsers, AUserWhoCannotKeepTheOwnerSavesAndSaysSo) {
  // A file of another user that everyone may write, in a directory everyone
  // may write: a user who is not root saves, and the notice says whose the
  // file is now and why.
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_UNDER_CI("other users need root (setresuid)");
  }
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string open_dir = dir.File("open");
  std::filesystem::create_directory(open_dir);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  const std::string file = open_dir + "/host.ini";
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_TRUE(RunAs(kAnna, [&] {
    const std::vector<std::string> notices =
        WriteIniValue("Temp", "StaffReturnCode", "S002", file);
    for (const std::string& notice : notices) {
      std::fprintf(stderr, "notice: %s\n", notice.c_str());
    }
    return notices.size() == 1 && notices[0].find(file) != std::string::npos &&
           notices[0].find("now belongs to user 54001") != std::string::npos &&
           notices[0].find("instead of user 54321") != std::string::npos &&
           notices[0].find(std::strerror(EPERM)) != std::string::npos;
  }));
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S002");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST(SettingsFileUsers, TwoMembersSavingAtOnceLoseNoWrite) {
  // The lock is taken on a lock file neither may write (the other's, or
  // root's): still one writer at a time, and no write lost.
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_UNDER_CI("other users need root (setresuid)");
  }
  TempDir dir;
  const std::string till = TillDirectory(dir);
  const std::string file = till + "/kelm7Temp.ini";
  ASSERT_TRUE(RunAs(kRoot, [&] {
    WriteIniValue("Temp", "BusDate", "2014-03-15", file);
    return true;
  }));
  constexpr int kWrites = 100;
  std::vector<pid_t> writers;
  for (const Identity& who : {kAnna, kBert}) {
    writers.push_back(StartAs(who, [&] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string value = std::to_string(i);
        WriteIniValue("Temp", who.name, value, file);
        if (ReadIniValue("Temp", who.name, file) != value) return false;
      }
      return true;
    }));
  }
  for (const pid_t writer : writers) EXPECT_TRUE(Succeeded(writer));
  EXPECT_EQ(ReadIniValue("Temp", "anna", file), std::to_string(kWrites - 1));
  EXPECT_EQ(ReadIniValue("Temp", "bert", file), std::to_string(kWrites - 1));
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
  EXPECT_EQ(Names(till),
            (std::set<std::string>{"kelm7Temp.ini", "kelm7Temp.ini.lock"}));
}

TEST(SettingsFileUsers, AFileMadeReadOnlyForEveryoneStaysRefused) {
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_UNDER_CI("other users need root (setresuid)");
  }
  TempDir dir;
  const std::string till = TillDirectory(dir);
  const std::string file = till + "/kelm7Temp.ini";
  const std::string text = "[Temp]\r\nBusDate=2014-03-15\r\n";
  WriteFile(file, text);
  ASSERT_EQ(::chown(file.c_str(), 0, kTillGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
  for (const Identity& who : {kRoot, kAnna}) {
    EXPECT_TRUE(RunAs(who, [&] {
      try {
        WriteIniValue("Temp", "StaffReturnCode", "S001", file);
        std::fprintf(stderr, "%s: written\n", who.name);
        return false;
      } catch (const Error& e) {
        return e.number() == kPathFileAccessError &&
               e.description().find(file) != std::string::npos;
      }
    })) << who.name;
    EXPECT_EQ(ReadFile(file), text) << who.name;
  }
}

// What a run of `run` printed on the process's standard output and error.
std::string StandardStreamsOf(const std::function<void()>& run) {
  TempDir dir;
  const std::string captured = dir.File("streams");
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::dup(1);
  const int err = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT, 0600);
  ::dup2(file, 1);
  ::dup2(file, 2);
  ::close(file);
  run();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  return ReadFile(captured);
}

TEST(SettingsFileNotices, GoToTheHostsHandlerAndNowhereElse) {
  // A shared directory where the group's bits cannot be given: the Save goes
  // on, with a notice.
  TempDir dir;
  const std::string shared = dir.File("shared");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  const std::string file = shared + "/host.ini";
  // The group's bits refused, as a file system where they cannot be set.
  class RefuseGroup : public testing::FileSystemDouble {
   public:
    settings_file::Status CarryOver(
        const std::string& path, const std::string& target, bool existed,
        Temporary& temp, std::vector<std::string>& notices) override {
      notices.push_back("the settings file " + path +
                        " could not be given the group of its directory");
      return FileSystemDouble::CarryOver(path, target, existed, temp, notices);
    }
  };
  const auto save = [&](const std::string& code) {
    RefuseGroup fs;
    std::vector<std::string> notices;
    try {
      notices = WriteIniValue("Temp", "StaffReturnCode", code, file);
    } catch (const Error& e) {
      ADD_FAILURE() << e.description();
    }
    return notices;
  };

  // No handler: nothing at all on the standard streams.
  std::vector<std::string> notices;
  EXPECT_EQ(StandardStreamsOf([&] { notices = save("S001"); }), "");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(file), std::string::npos) << notices[0];

  // The host's handler gets each notice once, and still nothing is printed.
  std::vector<std::string> handled;
  SetSettingsNoticeHandler(
      [&](const std::string& notice) { handled.push_back(notice); });
  EXPECT_EQ(StandardStreamsOf([&] { notices = save("S002"); }), "");
  EXPECT_EQ(handled, notices);
  EXPECT_EQ(handled.size(), 1u);

  // A handler that throws does not fail the Save.
  SetSettingsNoticeHandler(
      [](const std::string&) { throw std::runtime_error("host's fault"); });
  EXPECT_EQ(save("S003").size(), 1u);
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S003");

  // An empty handler restores silence.
  SetSettingsNoticeHandler({});
  handled.clear();
  EXPECT_EQ(StandardStreamsOf([&] { save("S004"); }), "");
  EXPECT_TRUE(handled.empty());
}

// Two processes of two threads each, every thread writing a key of its own 200
// times and reading it back after each write: no write is lost, none undoes
// another's, and the host's keys stay.
TEST(SettingsFileWriters, TwoProcessesOfTwoThreadsLoseNoWrite) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file,
            "; the host's\r\n[Temp]\r\nBusDate=2014-03-15\r\n"
            "[Host]\r\nPrinter=LPT1\r\n");
  constexpr int kProcesses = 2;
  constexpr int kThreads = 2;
  constexpr int kWrites = 200;
  const auto key = [](int process, int thread) {
    return "P" + std::to_string(process) + "T" + std::to_string(thread);
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit status: the number of threads that saw a failure.
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          try {
            for (int i = 0; i < kWrites; ++i) {
              const std::string value = "v" + std::to_string(i);
              WriteIniValue("Temp", key(p, t), value, file);
              if (ReadIniValue("Temp", key(p, t), file) != value) {
                std::fprintf(stderr, "%s read back wrong after %s\n",
                             key(p, t).c_str(), value.c_str());
                ++failed;
                return;
              }
            }
          } catch (const Error& e) {
            std::fprintf(stderr, "%s: %s\n", key(p, t).c_str(),
                         e.description().c_str());
            ++failed;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      ::_exit(failed.load());
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a writer failed (status " << status << ")";
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(ReadIniValue("Temp", key(p, t), file),
                "v" + std::to_string(kWrites - 1))
          << key(p, t);
    }
  }
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
  EXPECT_EQ(ReadIniValue("Host", "Printer", file), "LPT1");
  EXPECT_EQ(ReadFile(file).rfind("; the host's\r\n[Temp]\r\n", 0), 0u);
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"host.ini", "host.ini.lock"}));
}

// Holds the writers' lock of `file` as another writer would, until destroyed.
class HeldLock {
 public:
  explicit HeldLock(const std::string& file)
      : fd_(::open((file + ".lock").c_str(), O_RDONLY | O_CREAT, 0600)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool locked_ = false;
};

TEST(SettingsFileWriters, AWriteWaitsForAnotherWriterAndGivesUpInTime) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  const std::string before = "[Temp]\r\nBusDate=2014-03-15\r\n";
  WriteFile(file, before);
  settings_file::internal::SetWaitsForTesting(300, 0);
  {
    HeldLock held(file);
    ASSERT_TRUE(held.locked());
    const auto start = std::chrono::steady_clock::now();
    try {
      WriteIniValue("Temp", "StaffReturnCode", "S001", file);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError);
      EXPECT_EQ(e.description(),
                settings_file::LockTimeoutError(file, 300).description());
      EXPECT_NE(e.description().find(file), std::string::npos);
      EXPECT_EQ(e.cause(), Cause::kSettingsBusy);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFile(file), before);

    // A writer that lets go in time: the write waits for it and goes on.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      held.Release();
    });
    settings_file::internal::SetWaitsForTesting(0, 0);
    WriteIniValue("Temp", "StaffReturnCode", "S002", file);
    release.join();
  }
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S002");
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"host.ini", "host.ini.lock"}));
}

// The peak memory of a write and a read of a large settings file, measured in
// a process of its own: at most about twice the file's size (the old writer
// took seven times).
TEST(SettingsFileWriters, MemoryStaysWithinTwiceTheFilesSize) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  constexpr size_t kSize = 64u << 20;
  {
    // The file made in small pieces, so that the test's own memory stays
    // small.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string head = "[Host]\r\n";
    ASSERT_EQ(::write(fd, head.data(), head.size()),
              static_cast<ssize_t>(head.size()));
    std::string lines;
    for (int i = 0; lines.size() < (1u << 20); ++i) {
      lines += "Key" + std::to_string(i) + "=some host value\r\n";
    }
    for (size_t written = head.size(); written < kSize;
         written += lines.size()) {
      ASSERT_EQ(::write(fd, lines.data(), lines.size()),
                static_cast<ssize_t>(lines.size()));
    }
    const std::string tail = "[Temp]\r\nBusDate=2014-03-15\r\n";
    ASSERT_EQ(::write(fd, tail.data(), tail.size()),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const uint64_t size = std::filesystem::file_size(file);
  // Each in a fresh process, so that one's freed memory (which AddressSanitizer
  // keeps aside for a while) does not count for the other.
  const auto peak_growth_within_twice_the_size =
      [&](const char* what, const std::function<bool()>& run) {
        const pid_t child = ::fork();
        if (child == 0) {
          struct rusage usage {};
          ::getrusage(RUSAGE_SELF, &usage);
          const long before_kib = usage.ru_maxrss;
          const bool ok = run();
          ::getrusage(RUSAGE_SELF, &usage);
          const uint64_t grown =
              static_cast<uint64_t>(usage.ru_maxrss - before_kib) * 1024;
          std::fprintf(stderr,
                       "%s: file %llu bytes, peak memory grew by %llu\n", what,
                       static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(grown));
          ::_exit(ok && grown <= 2 * size ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child &&
               WIFEXITED(status) && WEXITSTATUS(status) == 0;
      };
  EXPECT_TRUE(peak_growth_within_twice_the_size("Save", [&] {
    WriteIniValue("Temp", "StaffReturnCode", "S001", file);
    return true;
  })) << "more than twice the file's size";
  EXPECT_TRUE(peak_growth_within_twice_the_size("read", [&] {
    return ReadIniValue("Temp", "BusDate", file) == "2014-03-15";
  })) << "more than twice the file's size, or BusDate not read";
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  EXPECT_EQ(std::filesystem::file_size(file),
            size + std::string("StaffReturnCode=S001\r\n").size());
}

TEST(SettingsFileWriters, AFileLargerThanOneGibIsRefused) {
  // A sparse file: nothing of it is ever read.
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  ASSERT_EQ(::truncate(file.c_str(), settings_file::kMaxFileSize + 1), 0);
  const IniLookup found = LookUpIniValue("Temp", "BusDate", file);
  EXPECT_FALSE(found.value.has_value());
  EXPECT_NE(found.problem.find("more than the 1 GiB"), std::string::npos)
      << found.problem;
  try {
    WriteIniValue("Temp", "StaffReturnCode", "S001", file);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kPathFileAccessError);
    EXPECT_NE(e.description().find("more than the 1 GiB"), std::string::npos)
        << e.description();
  }
  EXPECT_EQ(std::filesystem::file_size(file), settings_file::kMaxFileSize + 1);
}

}  // namespace
}  // namespace kelmacc
