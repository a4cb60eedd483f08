// The Linux side of the home folder and of starting with the OS: the XDG autostart entry
// (checked by desktop-file-validate), the GTK bookmark and the folder icon through gio.
#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "platform/gtk_folder.hpp"
#include "platform/process.hpp"
#include "platform/xdg_autostart.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Calls;
using testing_support::FakeTools;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// desktop-file-validate's verdict and what it said; it is in scripts/packages.txt.
std::pair<bool, std::string> validate(const fs::path& entry) {
  // Runs the real validator by its full path, so the result does not depend on PATH.
  const auto run = platform::run_hidden_output("/usr/bin/desktop-file-validate", {entry.string()},
                                               std::chrono::seconds(30));
  if (!run) return {false, "desktop-file-validate is missing (scripts/install-deps)"};
  // Any output counts as a failure, so a remark printed with status 0 also makes the entry
  // invalid.
  return {run->status == 0 && run->output.empty(), run->output};
}

std::string line_of(const std::string& entry, const std::string& key) {
  // The line break in front ties the key to the start of a line, so Path cannot match inside a
  // longer key. A key on the very first line would not be found; there the entry has its group
  // header.
  const auto start = entry.find("\n" + key + "=");
  if (start == std::string::npos) return {};
  const auto end = entry.find('\n', start + 1);
  // Skips the line break that was matched. In "a\nPath=/x\n" start is 1 and end is 9, so 7
  // characters from position 2 give Path=/x. If the last line has no break, the count becomes huge
  // and substr stops at the end of the text.
  return entry.substr(start + 1, end - start - 1);
}

TEST(AutostartEntry, PathsAreQuotedAndEscapedAndTheEntryValidates) {
  struct Case {
    const char* dir;  // the program is dir + "/celvara"
    const char* exec;
    const char* path;
  };
  // Exec is escaped at two levels: a backslash goes before $, a backtick, a quote or a backslash
  // inside the quoted argument, then each backslash is doubled as for any string value. So $
  // becomes \\$, and one backslash becomes four. A percent sign is doubled in Exec alone, where it
  // would start a field code. Path gets the string level only, so one backslash becomes two and %
  // stays single.
  const Case cases[] = {
      {"/opt/celvara", R"(Exec="/opt/celvara/celvara" --minimized)", "Path=/opt/celvara"},
      {"/home/ana/Mis programas", R"(Exec="/home/ana/Mis programas/celvara" --minimized)",
       "Path=/home/ana/Mis programas"},
      {"/home/o'neil/bin", R"(Exec="/home/o'neil/bin/celvara" --minimized)",
       "Path=/home/o'neil/bin"},
      {"/tmp/$HOME/`x`", R"(Exec="/tmp/\\$HOME/\\`x\\`/celvara" --minimized)",
       "Path=/tmp/$HOME/`x`"},
      {R"(/tmp/say "hi")", R"(Exec="/tmp/say \\"hi\\"/celvara" --minimized)",
       R"(Path=/tmp/say "hi")"},
      {R"(/tmp/back\slash)", R"(Exec="/tmp/back\\\\slash/celvara" --minimized)",
       R"(Path=/tmp/back\\slash)"},
      {"/tmp/100% seguro", R"(Exec="/tmp/100%% seguro/celvara" --minimized)",
       "Path=/tmp/100% seguro"},
      {"/home/jos\u00e9/Programas \u4e2d",
       "Exec=\"/home/jos\u00e9/Programas \u4e2d/celvara\" --minimized",
       "Path=/home/jos\u00e9/Programas \u4e2d"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string entry = platform::autostart_entry({fs::path(c.dir) / "celvara", c.dir});
    EXPECT_EQ(line_of(entry, "Exec"), c.exec);
    EXPECT_EQ(line_of(entry, "Path"), c.path);
    write_text(dir / "Celvara.desktop", entry);
    const auto [valid, said] = validate(dir / "Celvara.desktop");
    EXPECT_TRUE(valid) << said;
  }
}

TEST(AutostartEntry, PathsTheFormatCannotCarryAreRefused) {
  // A line break, a tab, and two bytes that occur in no valid UTF-8 text. Each must throw rather
  // than yield an altered path.
  for (const char* dir : {"/tmp/line\nbreak", "/tmp/tab\there", "/tmp/\xff\xfe"}) {
    EXPECT_THROW(platform::autostart_entry({fs::path(dir) / "celvara", dir}), std::invalid_argument)
        << dir;
  }
}

TEST(AutostartEntry, CreatedValidatedAndRemoved) {
  TempDir config_home;
  const fs::path entry = config_home / "autostart/Celvara.desktop";
  const platform::StartupTarget target{"/opt/Mis Programas/celvara", "/opt/Mis Programas"};

  // The configuration folder has no autostart folder yet, so the call has to create it.
  platform::update_autostart_entry(true, target, config_home.path());
  ASSERT_TRUE(fs::exists(entry));
  // Compares the whole text, so a new key or a change of order must be made here too.
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\nType=Application\nName=Celvara\n"
            "Comment=Servidor de archivos personal\n"
            "Exec=\"/opt/Mis Programas/celvara\" --minimized\nPath=/opt/Mis Programas\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  const auto [valid, said] = validate(entry);
  EXPECT_TRUE(valid) << said;

  // A moved program is followed at the next save.
  platform::update_autostart_entry(true, {"/usr/local/bin/celvara", "/usr/local/bin"},
                                   config_home.path());
  // An entry that exists already is rewritten with the new path, not left as it was.
  EXPECT_EQ(line_of(read_text(entry), "Exec"), "Exec=\"/usr/local/bin/celvara\" --minimized");

  // The target passed here is the old one, while the entry names the moved program: switching off
  // removes the file whatever it points to.
  platform::update_autostart_entry(false, target, config_home.path());
  EXPECT_FALSE(fs::exists(entry));
  // Off again with nothing there is no error.
  EXPECT_NO_THROW(platform::update_autostart_entry(false, target, config_home.path()));
  // An empty configuration folder leaves no place for the entry, and that is reported by throwing.
  EXPECT_THROW(platform::update_autostart_entry(true, target, {}), std::exception);
}

TEST(GtkBookmarks, FileUris) {
  // Slashes and letters stay; other characters are escaped byte by byte from their UTF-8 form in
  // upper-case hex, so the accented e becomes %C3%A9.
  EXPECT_EQ(platform::file_uri("/home/ana/Celvara"), "file:///home/ana/Celvara");
  EXPECT_EQ(platform::file_uri("/home/a b/Jos\u00e9 #1%"),
            "file:///home/a%20b/Jos%C3%A9%20%231%25");
  // The apostrophe is escaped as well, although a URI may carry it as it is.
  EXPECT_EQ(platform::file_uri("/x/'$`\""), "file:///x/%27%24%60%22");
}

TEST(GtkBookmarks, AddedOnceWithEveryOtherLineKept) {
  const fs::path folder = "/home/jos\u00e9/Mi Celvara";
  const std::string ours = "file:///home/jos%C3%A9/Mi%20Celvara\n";
  struct Case {
    const char* label;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string after;
  };
  // One line ends in CR LF and the other has a label after its address, so rewriting the file from
  // parsed lines would show up as a difference.
  const std::string others = "file:///home/jos%C3%A9/Descargas\r\nsftp://nas/fotos Fotos del NAS\n";
  // A bookmark counts as present when its address decodes to the same folder: %c3%a9 equals
  // %C3%A9, and %61 is a plain a. The line found keeps its own spelling and label, and nothing is
  // added.
  const Case cases[] = {
      {"no file yet", std::nullopt, ours},
      {"other bookmarks, CR LF and labels kept byte for byte", others, others + ours},
      {"a last line without its line break", "file:///tmp", "file:///tmp\n" + ours},
      {"already there", others + ours, others + ours},
      {"already there with a label", "file:///home/jos%C3%A9/Mi%20Celvara Celvara\n",
       "file:///home/jos%C3%A9/Mi%20Celvara Celvara\n"},
      {"already there, escaped another way", "file:///home/jos%c3%a9/Mi%20Celvar%61\n",
       "file:///home/jos%c3%a9/Mi%20Celvar%61\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir config_home;
    const fs::path bookmarks = config_home / "gtk-3.0/bookmarks";
    // In the first case even the gtk-3.0 folder is missing, so add_gtk_bookmark has to create it
    // along with the file.
    if (c.before) {
      fs::create_directories(bookmarks.parent_path());
      write_text(bookmarks, *c.before);
    }
    ASSERT_TRUE(platform::add_gtk_bookmark(bookmarks, folder));
    EXPECT_EQ(read_text(bookmarks), c.after);
    // A second call must still report success, now because the bookmark is there, and leave the
    // bytes alone.
    ASSERT_TRUE(platform::add_gtk_bookmark(bookmarks, folder));
    EXPECT_EQ(read_text(bookmarks), c.after) << "added twice";
  }
}

TEST(GtkFolderIcon, GioPointsTheFolderAtThePrivateCopy) {
  FakeTools tools({"gio"});
  const fs::path folder = tools.dir() / "Celvara";
  const fs::path private_dir = tools.dir() / "datos";
  fs::create_directories(folder);
  fs::create_directories(private_dir);
  // The icon is handed to gio as a URI, not as a path, and it points at the copy in the private
  // folder.
  const std::string icon_uri = platform::file_uri(private_dir / "cloud.ico");
  const Calls expected = {{"gio", "set", folder.string(), "metadata::custom-icon", icon_uri}};

  ASSERT_TRUE(platform::decorate_with_gio(folder, "ICONO", private_dir));
  EXPECT_EQ(tools.calls(), expected);
  EXPECT_EQ(read_text(private_dir / "cloud.ico"), "ICONO");
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing in the shared folder itself";

  // At every start; a copy there already is kept.
  write_text(private_dir / "cloud.ico", "MIO");
  ASSERT_TRUE(platform::decorate_with_gio(folder, "ICONO", private_dir));
  // The log adds up over both calls: gio is run again the second time, though the icon file itself
  // is not rewritten.
  EXPECT_EQ(tools.calls(), (Calls{expected[0], expected[0]}));
  EXPECT_EQ(read_text(private_dir / "cloud.ico"), "MIO");

  // A missing folder is a failure, whereas a missing gio, tried next, is not: without the tool the
  // icon is simply left out.
  EXPECT_FALSE(platform::decorate_with_gio(tools.dir() / "falta", "ICONO", private_dir));
  fs::remove(tools.bin() / "gio");
  EXPECT_TRUE(platform::decorate_with_gio(folder, "ICONO", private_dir)) << "no gio is fine";
}

}  // namespace
