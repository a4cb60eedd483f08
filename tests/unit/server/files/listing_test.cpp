// Listing pieces: subpath arithmetic, root names, the order of entries, and reading a
// real folder with the entries that must be left out.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "sandbox.hpp"
#include "server/files/listing.hpp"

using server::Item;

// Backslashes come out as slashes, and a doubled slash counts as one separator. A trailing slash
// costs a step: the parent of "0/a/b/" is "0/a/b", not "0/a". A bare folder index has the empty
// string as its parent.
TEST(ParentSubpath, Cases) {
  struct Case {
    const char* subpath;
    const char* parent;
  };
  const Case cases[] = {
      {"0", ""},
      {"0/a", "0"},
      {"0/a/b", "0/a"},
      {"0/a/b/", "0/a/b"},
      {"0//a", "0"},
      {"0\\a\\b", "0/a"},
      {"0/a\\b/c", "0/a/b"},
      {"12/Fotos 2024/x", "12/Fotos 2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::parent_subpath(c.subpath), c.parent) << c.subpath;
}

TEST(ItemSubpath, JoinsWithOneSlash) {
  EXPECT_EQ(server::item_subpath("0", "a.txt"), "0/a.txt");
  EXPECT_EQ(server::item_subpath("0/Fotos/", "a.txt"), "0/Fotos/a.txt");
  EXPECT_EQ(server::item_subpath("0\\Fotos", "a\\b"), "0/Fotos/a/b");
}

// The whole path is shown when nothing follows its last separator. That covers drive roots, and
// also "/home/ana/Música/", whose trailing slash keeps it from being shortened to "Música".
TEST(RootDisplayName, LastPartOrWholePath) {
  struct Case {
    const char* stored;
    const char* name;
  };
  const Case cases[] = {
      {"C:/Users/Ana/Celvara", "Celvara"},
      {"C:\\Users\\Ana\\Fotos", "Fotos"},
      {"C:/", "C:/"},
      {"D:\\", "D:\\"},
      {"/home/ana/Música/", "/home/ana/Música/"},
      {"/srv/datos", "datos"},
      {"relativa", "relativa"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::root_display_name(c.stored), c.name) << c.stored;
}

// Accented names land after the ASCII ones because keys compare by bytes: "é" starts with 0xC3,
// above any ASCII letter. Between "élan" and "épsilon" the next letter decides.
TEST(SortItems, FoldersFirstThenLowerCasedNamesStable) {
  std::vector<Item> items = {
      {"b.txt", false, "0/b.txt", 1},     {"A.txt", false, "0/A.txt", 1},
      {"Zeta", true, "0/Zeta", 0},        {"alfa", true, "0/alfa", 0},
      {"a.TXT", false, "0/a.TXT", 1},     {"Élan", false, "0/Élan", 1},
      {"épsilon", false, "0/épsilon", 1}, {"_x", false, "0/_x", 1},
  };
  server::sort_items(items);
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.name);
  // "a.txt" and "a.TXT" share a key and keep their order; "_" (0x5F) sorts before "a".
  EXPECT_EQ(names, (std::vector<std::string>{"alfa", "Zeta", "_x", "A.txt", "a.TXT", "b.txt",
                                             "Élan", "épsilon"}));
}

TEST(SortKey, LowersBeyondAscii) {
  EXPECT_EQ(server::sort_key("ÁÉÍÓÚÑÜ"), "áéíóúñü");
  EXPECT_EQ(server::sort_key("ŁÓDŹ ΑΘΗΝΑ МОСКВА"), "łódź αθηνα москва");
  EXPECT_EQ(server::sort_key("Straße ×"), "straße ×");
  // Bytes that are not UTF-8 pass through unchanged and do not stop the "A" after them from being
  // lowered. The literal is split because a hex escape would otherwise take the "A" as one more
  // digit.
  EXPECT_EQ(server::sort_key(std::string("\xff\xfe"
                                         "A",
                                         3)),
            std::string("\xff\xfe"
                        "a",
                        3));
}

// Ten entries are made and five must remain: both spellings of desktop.ini, the data directory and
// the two links that lead to it or into it are dropped.
TEST(ReadFolder, SkipsDesktopIniInAnyCaseAndTheDataDirectoryAndKeepsDotFiles) {
  testing_support::TempDir dir;
  std::ofstream(dir / "Desktop.ini") << "x";
  std::ofstream(dir / "DESKTOP.INI") << "x";
  std::ofstream(dir / ".config") << "abc";
  std::ofstream(dir / "datos.bin") << std::string(1234, 'x');
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "nowhere", dir / "roto");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "enlace");
  // The data directory, and links to it and into it, are not there for the web.
  std::filesystem::create_directory(dir / "Celvara");
  std::ofstream(dir / "Celvara" / "secret.key") << "k";
  std::filesystem::create_directory_symlink(dir / "Celvara", dir / "atajo");
  std::filesystem::create_symlink(dir / "Celvara" / "secret.key", dir / "clave");
  // The guard gets the directory by a roundabout path through "sub/..", so comparing path text
  // alone would not recognise it.
  const server::DataDirGuard data_dir(dir / "sub" / ".." / "Celvara");

  server::ListingError error;
  // The folder is read from its real path; "3/x" only becomes the prefix of each item's path.
  auto items = server::read_folder(dir.path(), "3/x", data_dir, error);
  ASSERT_EQ(error, server::ListingError::none);
  // A directory is read in no promised order, so the items are sorted before they are compared by
  // index.
  server::sort_items(items);
  ASSERT_EQ(items.size(), 5u);
  struct Expected {
    const char* name;
    bool is_dir;
    std::uint64_t size;
  };
  const Expected expected[] = {
      {"enlace", true, 0},        {"sub", true, 0},   {".config", false, 3},
      {"datos.bin", false, 1234}, {"roto", false, 0},  // a link to nothing is kept, as a file of no
                                                       // size
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].is_dir, expected[i].is_dir) << items[i].name;
    EXPECT_EQ(items[i].size, expected[i].size) << items[i].name;
    EXPECT_EQ(items[i].path, std::string("3/x/") + expected[i].name);
  }
}

TEST(ReadFolder, ReportsAFolderItMayNotRead) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "cerrada");
  std::filesystem::permissions(dir / "cerrada", std::filesystem::perms::none);
  // Root reads every folder, so the reading happens in a child that gives up root.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into the test runner or runs
  // the destructor of the TempDir it shares with the parent.
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit code 3
    // tells a failure to give up root from a wrong listing result, which is 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    server::ListingError error;
    server::read_folder(dir / "cerrada", "0/cerrada", server::DataDirGuard(dir / "datos"), error);
    ::_exit(error == server::ListingError::permission_denied ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Opened again only after the child has ended; any earlier and the child could find the folder
  // readable.
  std::filesystem::permissions(dir / "cerrada", std::filesystem::perms::owner_all);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
