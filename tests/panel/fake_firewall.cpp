/*
 * Puts two shell scripts, firewall-cmd and pkexec, in a folder at the head of PATH and lets files
 * in its parent folder stand for the firewall's state. The test creates or removes marker files,
 * the scripts look for them when run, and both sides need no other link. Each script appends its
 * command line to one shared file before doing anything else, so refused calls are recorded too.
 */
#include "fake_firewall.hpp"

#include <QFile>
#include <fstream>

namespace fs = std::filesystem;

namespace panel_test {
namespace {

// The temporary stream closes at the end of its statement, so the script is complete before it
// gets the execute permission it needs to be run by name.
void write_program(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
}

void touch(const fs::path& file) {
  std::ofstream{file};
}

}  // namespace

// old_path_ is read in the initialiser list, before the body changes PATH.
FakeFirewall::FakeFirewall(const fs::path& dir) : dir_(dir), old_path_(qgetenv("PATH")) {
  fs::create_directories(dir_ / "bin");
  const std::string state = dir_.string();
  // For "--permanent --add-port=8080/tcp" the script strips the prefix and "/tcp" and creates
  // open_8080. "--query-port=8080/tcp" then exits 0, even before a --reload.
  write_program(dir_ / "bin" / "firewall-cmd",
                "echo \"firewall-cmd $*\" >> '" + state +
                    "/calls'\n"
                    "case \"$1\" in\n"
                    "  --state) [ -e '" +
                    state +
                    "/running' ] && exit 0; exit 252 ;;\n"
                    "  --query-port=*) p=${1#--query-port=}; p=${p%/tcp}; [ -e \"" +
                    state +
                    "/open_$p\" ] && exit 0;"
                    " exit 1 ;;\n"
                    "  --permanent) p=${2#--add-port=}; p=${p%/tcp}; touch \"" +
                    state +
                    "/open_$p\"; exit 0 ;;\n"
                    "  --reload) exit 0 ;;\n"
                    "esac\nexit 2\n");
  // The exec finds firewall-cmd through the same PATH, so an accepted call leaves two lines: one
  // with pkexec in front and one without.
  write_program(dir_ / "bin" / "pkexec", "echo \"pkexec $*\" >> '" + state +
                                             "/calls'\n"
                                             "[ -e '" +
                                             state +
                                             "/refuse' ] && exit 126\n"
                                             "exec \"$@\"\n");
  // The old PATH stays behind the folder because the scripts still need the system's touch.
  qputenv("PATH", QByteArray::fromStdString((dir_ / "bin").string()) + ":" + old_path_);
}

FakeFirewall::~FakeFirewall() {
  qputenv("PATH", old_path_);
}

void FakeFirewall::set_running(bool running) {
  if (running) {
    touch(dir_ / "running");
  } else {
    // Removing a file that is not there is no error, so this may be called on a firewall that
    // never ran.
    fs::remove(dir_ / "running");
  }
}

void FakeFirewall::open_port(int port) {
  touch(dir_ / ("open_" + std::to_string(port)));
}

void FakeFirewall::refuse_elevation() {
  touch(dir_ / "refuse");
}

void FakeFirewall::remove_pkexec() {
  fs::remove(dir_ / "bin" / "pkexec");
}

// Reads the file afresh each time; before the first call there is no file and the list is empty.
QStringList FakeFirewall::calls() const {
  QFile file(QString::fromStdString((dir_ / "calls").string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace panel_test
