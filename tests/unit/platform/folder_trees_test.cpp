// Folder trees past the path limit: removed and measured from their top, links never
// followed, with only a few descriptors open whatever the depth.
#include "platform/folder_trees.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Exercises remove_tree and deepest_path on real folder trees, among them some whose paths are
// longer than PATH_MAX. Small trees are made by path with put; chains too long for that are made
// by make_chain, which goes down one descriptor at a time. Links inside the trees lead elsewhere,
// so a walk that followed one would delete outside files or report too great a length.
// FewDescriptors narrows the process's limit while the deepest tree is removed.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  testing_support::write_text(file, content);
}

// Makes a chain of `depth` folders named `name` below top, each holding a file, and
// at the bottom a link to `link_to`. Works by descriptor, so the chain may pass PATH_MAX.
void make_chain(const fs::path& top, const std::string& name, int depth, const fs::path& link_to) {
  // The assertions in this helper return from the helper only; the calling test goes on after a
  // failure here.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    // The name is resolved from the open folder, so only its own length matters, not that of the
    // whole path.
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0) << level;
    // Opened without O_EXCL, so a second chain under the same top can reuse the f.txt already
    // there. The folder at the bottom gets the link but no file.
    const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
    const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(below, 0);
    ::close(fd);
    // The parent is closed before going down, so the helper itself holds few descriptors at any
    // depth.
    fd = below;
  }
  ASSERT_EQ(::symlinkat(link_to.c_str(), fd, "salida"), 0);
  ::close(fd);
}

// Lowers the open-descriptor limit for the scope, so a walk that kept one descriptor
// per level would fail.
class FewDescriptors {
 public:
  explicit FewDescriptors(rlim_t room) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Starting from the saved values keeps the hard limit as it was, which lets the destructor
    // raise the soft limit again.
    rlimit lowered = saved_;
    // The limit bounds descriptor numbers, not how many are open, so it is counted from the
    // highest number in use. With 5 as the highest and room 16 the limit is 21, and new
    // descriptors may take 6 to 20.
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    lowered.rlim_cur = static_cast<rlim_t>(highest) + room;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(FolderTrees, ATreePastThePathLimitIsRemovedWithItsLinksButNotWhatTheyLeadTo) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  put(outside / "secreto.txt", "no tocar");
  fs::create_directories(dir.path() / "share" / "arbol");
  // Deep by levels (far more than descriptors allowed) and by length (past PATH_MAX).
  make_chain(dir.path() / "share" / "arbol", "d", 500, outside);
  // 40 names of 200 characters with their separators come to 40 * 201 = 8040, well past PATH_MAX,
  // 4096 on Linux.
  make_chain(dir.path() / "share" / "arbol", std::string(200, 'n'), 40, outside);
  std::error_code ec;
  {
    // Far fewer than the 500 levels of the first chain. The block ends right after the removal, so
    // the checks below run under the usual limit.
    FewDescriptors few(16);
    EXPECT_TRUE(platform::remove_tree(dir.path() / "share" / "arbol", ec)) << ec.message();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "share" / "arbol"));
  EXPECT_TRUE(fs::exists(dir.path() / "share"));
  EXPECT_TRUE(fs::exists(outside / "secreto.txt"));
}

TEST(FolderTrees, RemovesOneFileOneLinkOrNothing) {
  TempDir dir;
  put(dir.path() / "outside" / "secreto.txt", "no tocar");
  put(dir.path() / "a.txt", "a");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "enlace");
  std::error_code ec;
  // The last name does not exist: removing nothing counts as success.
  for (const char* name : {"a.txt", "enlace", "nada"}) {
    EXPECT_TRUE(platform::remove_tree(dir.path() / name, ec)) << name << ": " << ec.message();
    // Looks at the link itself; a plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "secreto.txt"));
}

TEST(FolderTrees, StopsAtTheFirstItemThatCannotGo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes from read-only folders";
  TempDir dir;
  put(dir.path() / "arbol" / "cerrada" / "queda.txt", "x");
  // The folder can still be listed and entered, but without write permission the file in it cannot
  // be unlinked.
  fs::permissions(dir.path() / "arbol" / "cerrada", fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code ec;
  EXPECT_FALSE(platform::remove_tree(dir.path() / "arbol", ec));
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(dir.path() / "arbol" / "cerrada" / "queda.txt"));
  // Gives back the write permission, without which the file could not be deleted later either.
  fs::permissions(dir.path() / "arbol" / "cerrada", fs::perms::owner_all);
}

TEST(FolderTrees, DeepestPathMeasuresNamesStopsEarlyAndNeverFollowsLinks) {
  TempDir dir;
  const fs::path top = dir.path() / "top";
  put(top / "a" / "bb" / "ccc.txt", "x");  // a/bb/ccc.txt: 12
  put(top / "zz.txt", "x");
  // Following the link would yield enlace, the 100 letters and x.txt, 6 + 1 + 100 + 1 + 5 = 113
  // characters, so the expected 12 shows that the walk stayed out.
  put(dir.path() / "lejos" / std::string(100, 'l') / "x.txt", "x");
  fs::create_directory_symlink(dir.path() / "lejos", top / "enlace");  // counts as 6
  fs::create_directories(dir.path() / "vacia");
  struct Case {
    const char* what;
    fs::path folder;
    std::size_t stop_at, max_entries;
    std::size_t length;
    bool whole;
  };
  // Top holds five entries in all, so a limit of 2 cuts the walk short and whole is false.
  // Stopping at a path of 5 or more is different: the question is answered, and whole stays true.
  const Case cases[] = {
      {"everything seen", top, 4096, 1000, 12, true},
      {"an empty folder", dir.path() / "vacia", 4096, 1000, 0, true},
      {"stops at the first path that long", top, 5, 1000, 0, true},
      {"gives up past its entries", top, 4096, 2, 0, false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    const auto deepest = platform::deepest_path(c.folder, c.stop_at, c.max_entries, ec);
    EXPECT_FALSE(ec) << c.what;
    EXPECT_EQ(deepest.whole, c.whole) << c.what;
    // Which long path is met first depends on the order of the folder's entries, so only the lower
    // bound is checked. When the walk gives up, the length is not checked at all.
    if (c.stop_at < 4096) {
      EXPECT_GE(deepest.length, c.stop_at) << c.what;
    } else if (c.whole) {
      EXPECT_EQ(deepest.length, c.length) << c.what;
    }
  }
  std::error_code ec;
  // Unlike remove_tree, measuring a missing folder is an error.
  platform::deepest_path(dir.path() / "nada", 4096, 1000, ec);
  EXPECT_TRUE(ec);
}

TEST(FolderTrees, DeepestPathSeesPastThePathLimitFromAShortTop) {
  TempDir dir;
  fs::create_directories(dir.path() / "top");
  make_chain(dir.path() / "top", std::string(250, 'n'), 10, dir.path());
  std::error_code ec;
  // 10 levels of 251 and the link's name, where the top's own path is far longer.
  auto deepest = platform::deepest_path(dir.path() / "top", PATH_MAX, 1000, ec);
  EXPECT_FALSE(ec) << ec.message();
  // 10 * 251 + 6 = 2516, still under PATH_MAX, so the walk does not stop early and the length is
  // exact.
  EXPECT_EQ(deepest.length, 10 * 251 + std::string("salida").size());
  // The second chain measures 20 * 251 = 5020 before its link, beyond the stopping length, so only
  // a lower bound can be expected.
  make_chain(dir.path() / "top", std::string(250, 'm'), 20, dir.path());
  deepest = platform::deepest_path(dir.path() / "top", PATH_MAX, 1000, ec);
  EXPECT_GE(deepest.length, static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE(platform::remove_tree(dir.path() / "top", ec)) << ec.message();
}

}  // namespace
