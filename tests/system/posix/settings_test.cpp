#include "system/posix/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace celljet::platform {
namespace {

using testing::TempDir;

// Debian's fixed accounts.
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// What a shell command prints, standard error included.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[256];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  const int status = ::pclose(pipe);
  if (status != 0) out += "\n(status " + std::to_string(status) + ")";
  return out;
}

bool Shell(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

// Who may do what with the file, as getfacl shows it: owner, group, the
// set-id flags, the permission bits and the ACL (the file's name left out).
std::string Access(const std::string& path) {
  std::string text = Output("getfacl -n --absolute-names -- '" + path + "'");
  if (text.starts_with("# file: ")) text.erase(0, text.find('\n') + 1);
  return text;
}

std::map<std::string, std::string> UserAttributes(const std::string& path) {
  std::map<std::string, std::string> found;
  std::vector<char> names(65536);
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < size;) {
    const std::string name = names.data() + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    if (!name.starts_with("user.")) continue;
    std::vector<char> value(65536);
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    found[name] = got < 0 ? "(unreadable)" : std::string(value.data(), static_cast<std::size_t>(got));
  }
  return found;
}

// The file's chattr flags, or -1.
int Flags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  ::close(fd);
  return flags;
}

bool SetFlags(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return set;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

enum class Runner { kRoot, kNobody };

// Makes `made` as the run does (the runner's own file, mode 0600) and
// carries the settings of `old` to it, in a child process running as
// `runner`.  1 when CarrySettings said the access is the same, 0 when it did
// not; other values name the step of the child that failed.
int CarryAs(Runner runner, const std::string& old, const std::string& made) {
  const pid_t child = ::fork();
  if (child < 0) return 40;
  if (child == 0) {
    if (runner == Runner::kNobody &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(30);
    }
    const int oldFd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
    if (oldFd < 0) ::_exit(31);
    const int newFd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (newFd < 0) ::_exit(32);
    ::_exit(CarrySettings(oldFd, newFd) ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 41;
  return WEXITSTATUS(status);
}

// A file system mounted for one case, unmounted with it.
class Mount {
 public:
  Mount(const std::string& type, const std::string& at) : at_(at) {
    mounted_ = ::mount("none", at.c_str(), type.c_str(), 0, "size=1m") == 0;
  }
  ~Mount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

bool HasAcls(const std::string& dir) {
  const std::string probe = dir + "/probe";
  const bool has = Shell("touch '" + probe + "' && setfacl -m u:nobody:r '" + probe + "'");
  ::unlink(probe.c_str());
  return has;
}

// The replacement gets who may read and write the old worksheet, its user.*
// attributes and the flags its owner set; where the runner cannot give it
// the old owner or group, the result says so and the new file is open to no
// one the old file was closed to.  Each case is a worksheet as left by
// `prepare` (run as root), replaced by `runner`.
TEST(PosixSettingsTest, ReplacementTakesTheOldFilesSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  if (!Shell("command -v setfacl && command -v getfacl")) GTEST_SKIP() << "needs setfacl and getfacl (Debian: acl)";
  struct Case {
    const char* name;
    Runner runner;
    const char* fileSystem;  // mounted for the case; nullptr: the temporary directory's
    std::function<void(const std::string& dir, const std::string& old)> prepare;
    bool sameAccess;  // the expected result; when true getfacl must show the same for both
    std::function<void(const std::string& old, const std::string& made)> check;
  };
  const auto sh = [](const std::string& command) { ASSERT_TRUE(Shell(command)) << command; };
  const Case cases[] = {
      {"permission bits", Runner::kRoot, nullptr, [&](auto&, auto& old) { sh("chmod 0644 " + old); }, true,
       [](auto&, auto&) {}},
      {"the ACL with the group locked out", Runner::kRoot, nullptr,
       [&](auto&, auto& old) {
         sh("chmod 600 " + old + " && chgrp users " + old + " && setfacl -m u:nobody:rw,g::--- " + old);
       },
       true,
       [](auto&, auto& made) {
         const std::string access = Access(made);
         EXPECT_NE(access.find("user:65534:rw-\ngroup::---\nmask::rw-\n"), std::string::npos) << access;
       }},
      {"a default ACL of the directory, none on the file", Runner::kRoot, nullptr,
       [&](auto& dir, auto& old) {
         sh("setfacl -d -m u:nobody:rwx " + dir + " && setfacl -b " + old + " && chmod 0640 " + old);
       },
       true, [](auto&, auto& made) { EXPECT_EQ(Access(made).find("user:65534"), std::string::npos); }},
      {"user attributes", Runner::kRoot, nullptr,
       [](auto&, auto& old) {
         const std::string binary("\0\x01\xff value with a NUL inside\0", 28);
         ASSERT_EQ(::setxattr(old.c_str(), "user.colour", "green", 5, 0), 0);
         ASSERT_EQ(::setxattr(old.c_str(), "user.empty", "", 0, 0), 0);
         ASSERT_EQ(::setxattr(old.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
       },
       true,
       [](auto& old, auto& made) {
         EXPECT_EQ(UserAttributes(old).size(), 3u);
         EXPECT_EQ(UserAttributes(made), UserAttributes(old));
       }},
      {"chattr flags", Runner::kRoot, nullptr,
       [](auto&, auto& old) {
         const int flags = Flags(old);
         ASSERT_NE(flags, -1) << "no chattr flags on this file system";
         ASSERT_TRUE(SetFlags(old, flags | FS_NODUMP_FL | FS_NOATIME_FL | FS_APPEND_FL));
       },
       true,
       [](auto&, auto& made) {
         const int flags = Flags(made);
         EXPECT_EQ(flags & (FS_NODUMP_FL | FS_NOATIME_FL | FS_APPEND_FL | FS_IMMUTABLE_FL),
                   FS_NODUMP_FL | FS_NOATIME_FL);
       }},
      {"another user's file, replaced by root", Runner::kRoot, nullptr,
       [&](auto&, auto& old) { sh("chown nobody:nogroup " + old + " && chmod 04754 " + old); }, true,
       [](auto&, auto&) {}},
      {"the runner's own file with an ACL", Runner::kNobody, nullptr,
       [&](auto&, auto& old) {
         sh("chown nobody:nogroup " + old + " && chmod 0640 " + old + " && setfacl -m u:daemon:r,g::--- " + old);
       },
       true, [](auto&, auto&) {}},
      {"a file system without extended attributes", Runner::kNobody, "ramfs",
       [&](auto&, auto& old) { sh("chown nobody:nogroup " + old + " && chmod 0604 " + old); }, true,
       [](auto& old, auto&) { EXPECT_EQ(::getxattr(old.c_str(), "system.posix_acl_access", nullptr, 0), -1); }},
      // The runner cannot give the file away: it stays the runner's, in the
      // runner's group, which must get neither the old group's bits nor its
      // ACL entries.
      {"another user's sheet written through an ACL", Runner::kNobody, nullptr,
       [&](auto&, auto& old) {
         sh("chgrp users " + old + " && chmod 0640 " + old + " && setfacl -m u:nobody:rw " + old);
       },
       false,
       [](auto&, auto& made) {
         const struct stat st = StatOf(made);
         EXPECT_EQ(st.st_uid, kNobody);
         EXPECT_EQ(st.st_gid, kNogroup);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
         EXPECT_EQ(::getxattr(made.c_str(), "system.posix_acl_access", nullptr, 0), -1) << Access(made);
       }},
      {"set-id bits of another user's file", Runner::kNobody, nullptr,
       [&](auto&, auto& old) {
         ASSERT_EQ(::chown(old.c_str(), kDaemon, kDaemon), 0);
         ASSERT_EQ(::chmod(old.c_str(), 06777), 0);
       },
       false, [](auto&, auto& made) { EXPECT_EQ(StatOf(made).st_mode & 07777, 0600u); }},
      // Owner and group stay, the ACL is not the old one's: the user it
      // locks out is "other" on the new file, whose bits must not let them
      // in meanwhile.
      {"another user's sheet whose ACL locks a user out", Runner::kNobody, nullptr,
       [&](auto&, auto& old) { sh("chmod 664 " + old + " && setfacl -m u:nobody:rw,u:1234:--- " + old); }, false,
       [](auto&, auto& made) {
         EXPECT_EQ(StatOf(made).st_mode & 07777, 0600u);
         EXPECT_EQ(::getxattr(made.c_str(), "system.posix_acl_access", nullptr, 0), -1) << Access(made);
       }},
      {"the runner's own file in a group it is not in", Runner::kNobody, nullptr,
       [&](auto&, auto& old) { sh("chown nobody:root " + old + " && chmod 02660 " + old); }, false,
       [](auto&, auto& made) {
         const struct stat st = StatOf(made);
         EXPECT_EQ(st.st_gid, kNogroup);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
       }},
  };
  TempDir probe;
  const bool temporaryHasAcls = HasAcls(probe.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    std::string dir = top.path().string();
    // Where the temporary directory has no ACLs (an overlay file system over
    // one without them), the cases run on a tmpfs.
    const char* fileSystem = c.fileSystem != nullptr ? c.fileSystem : temporaryHasAcls ? nullptr : "tmpfs";
    std::unique_ptr<Mount> mount;
    if (fileSystem != nullptr) {
      ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
      dir += "/fs";
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      mount = std::make_unique<Mount>(fileSystem, dir);
      ASSERT_TRUE(mount->mounted()) << "cannot mount " << fileSystem;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string old = dir + "/T.WK1";
    const std::string made = dir + "/.T.WK1.new";
    {
      std::ofstream(old) << "old sheet";
    }
    c.prepare(dir, old);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = Access(old);
    const int result = CarryAs(c.runner, old, made);
    // An append-only file cannot be removed with its directory.
    if (const int flags = Flags(old); flags != -1) SetFlags(old, flags & ~FS_APPEND_FL);
    ASSERT_TRUE(result == 0 || result == 1) << "the child failed at step " << result;
    EXPECT_EQ(result == 1, c.sameAccess);
    EXPECT_EQ(Access(old), before) << "the old file changed";
    if (c.sameAccess) {
      EXPECT_EQ(Access(made), before);
    }
    c.check(old, made);
  }
}

}  // namespace
}  // namespace celljet::platform
