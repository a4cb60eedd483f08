// Signed-in clients against the upload and folder routes, as an attacker would: stalled
// uploads hold only what they sent, and a folder tree grown past the system's path
// limit can be deleted through the web, which itself refuses to grow one.
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::read_text;
using testing_support::send_all;

namespace {

#ifdef CELVARA_SANITIZED
constexpr bool MEMORY_BOUNDS_HOLD = false;  // sanitizers keep freed memory aside
#else
constexpr bool MEMORY_BOUNDS_HOLD = true;
#endif

class FileAttack : public FileOpsServer {
 protected:
  // Bytes of the temporaries of uploads under way in the shared folder, and how many.
  std::pair<std::uintmax_t, std::size_t> temporaries() const {
    std::uintmax_t bytes = 0;
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(share, ec))
      if (entry.path().filename().string().rfind(".celvara-upload-", 0) == 0) {
        bytes += entry.file_size(ec);
        ++count;
      }
    return {bytes, count};
  }

  std::size_t notes_left() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(server.dir()))
      if (entry.path().filename().string().rfind("upload-in-progress-", 0) == 0) ++count;
    return count;
  }

  // A chain of folders made through the web as the attack does, each level `name`
  // below the last, until the server refuses the next; the path of the last one made
  // below the shared folder, and how the refusal read.
  std::string build_chain(const std::string& name, std::string& refusal) {
    std::string below;
    for (int level = 0; level < 1000; ++level) {
      auto res = post_form("/mkdir/0/" + below, "folder_name=" + name);
      if (!res) return below;
      if (res->status != 200) {
        refusal = std::to_string(res->status) + " " + res->body;
        return below;
      }
      below += (below.empty() ? "" : "/") + name;
    }
    return below;
  }
};

}  // namespace

// 600 uploads, each from one of 38 addresses (16 apiece), send 1 MiB of their file and
// stop. Gathered bytes are written out and their buffers given back, so the server
// holds far less than what they sent; dropped, they leave nothing behind.
TEST_F(FileAttack, StalledUploadsHoldNoMoreThanTheySentAndLeaveNothing) {
  constexpr int UPLOADS = 600;
  constexpr int PER_ADDRESS = 16;
  constexpr std::size_t SENT = 1024 * 1024;
  // Warm: the first upload's one-off costs are no part of the attack.
  ASSERT_EQ(post_parts("/upload/0", {{"file", "antes.bin", std::string(3 << 20, 'a')}})->status,
            200);
  const long before_kib = server.resident_kib();

  const std::string head_of_body = std::string("--") + BOUNDARY +
                                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  const std::string content(SENT, 'p');
  std::vector<int> sockets(UPLOADS, -1);
  std::atomic<int> refused{0};
  std::atomic<long> peak_kib{0};
  std::atomic<bool> sending{true};
  std::thread sampler([&] {
    while (sending) {
      const long now = server.peak_resident_kib();
      if (now > peak_kib) peak_kib = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> senders;
  constexpr int SENDERS = 8;
  for (int s = 0; s < SENDERS; ++s)
    senders.emplace_back([&, s] {
      for (int i = s; i < UPLOADS; i += SENDERS) {
        const std::string source = "127.0.0." + std::to_string(2 + i / PER_ADDRESS);
        const int fd = testing_support::connect_loopback_from(source, server.port());
        if (fd < 0) {
          ++refused;
          continue;
        }
        sockets[i] = fd;
        const std::string part = head_of_body + "parada-" + std::to_string(i) +
                                 ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        send_all(fd, "POST /upload/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                         "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                         "\r\nContent-Length: " + std::to_string(8 * SENT) + "\r\n\r\n" + part);
        send_all(fd, content);
      }
    });
  for (auto& t : senders) t.join();
  ASSERT_EQ(refused.load(), 0);

  // Everything they sent but what the connections' own buffers still hold is on disk.
  constexpr std::size_t STILL_IN_FLIGHT = 128 * 1024;
  const bool written = eventually(
      [&] {
        const auto [bytes, count] = temporaries();
        return count == UPLOADS && bytes >= UPLOADS * (SENT - STILL_IN_FLIGHT);
      },
      30);
  const auto [bytes_on_disk, temporaries_made] = temporaries();
  // Stalled now for longer than a buffer may stay unfilled: what they hold is theirs alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long stalled_kib = server.resident_kib();
  sending = false;
  sampler.join();
  const long per_upload_kib = (stalled_kib - before_kib) / UPLOADS;
  std::cout << "[ stalled ] " << UPLOADS << " uploads of " << SENT / 1024 << " KiB: resident "
            << before_kib << " -> " << stalled_kib << " KiB (" << per_upload_kib
            << " KiB each), peak " << peak_kib.load() << " KiB, " << bytes_on_disk << " bytes in "
            << temporaries_made << " temporaries\n";
  RecordProperty("stalled_uploads", UPLOADS);
  RecordProperty("resident_kib_while_stalled", std::to_string(stalled_kib));
  RecordProperty("resident_kib_per_stalled_upload", std::to_string(per_upload_kib));
  RecordProperty("peak_resident_kib", std::to_string(peak_kib.load()));
  EXPECT_TRUE(written) << bytes_on_disk << " bytes in " << temporaries_made << " temporaries";
  if (MEMORY_BOUNDS_HOLD) {
    EXPECT_LE(stalled_kib, 256 * 1024);
    EXPECT_LE(peak_kib.load(), 256 * 1024);
    // A connection's own costs (its thread, its buffers) and nothing of what it sent.
    EXPECT_LT(per_upload_kib * 1024, static_cast<long>(SENT / 4));
  }

  // Dropped: no half-written file and no note outlives them.
  for (int fd : sockets)
    if (fd >= 0) ::close(fd);
  EXPECT_TRUE(eventually([&] { return temporaries().second == 0 && notes_left() == 0; }, 30))
      << temporaries().second << " temporaries, " << notes_left() << " notes";
  // And a family member's upload goes through whole.
  const std::string photo(5 << 20, 'f');
  auto res = post_parts("/upload/0", {{"file", "foto.jpg", photo}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "foto.jpg"), photo);
  EXPECT_TRUE(server.running());
}

// The attack: folders within folders up to the limit, then the upper ones renamed to
// long names. The web refuses those renames now; a tree grown so by other means (an
// older server, the owner's own file manager) is still deleted whole through the web,
// its link removed and not followed.
TEST_F(FileAttack, ATreeGrownPastThePathLimitIsDeletedThroughTheWeb) {
  const std::string name(100, 'c');
  std::string refusal;
  const std::string chain = build_chain(name, refusal);
  ASSERT_NE(refusal.find("demasiado larga"), std::string::npos) << refusal;
  const std::size_t levels = (chain.size() + 1) / (name.size() + 1);
  ASSERT_GT(levels, 20u);
  ASSERT_EQ(post_parts("/upload/0/" + chain, {{"file", "h", "hoja"}})->status, 200);
  fs::create_directory_symlink(outside, share / chain / "l");

  // Through the web, renaming an upper level to a long name is refused...
  auto res = post_form("/rename/0/" + name, "new_name=" + std::string(250, 'L'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << res->body;
  // ...so it is done beside the server, bottom-most first, each rename's own paths short.
  std::string renamed = chain;
  for (std::size_t level = 10; level >= 1; --level) {
    const std::size_t at = (level - 1) * (name.size() + 1);
    const fs::path from = share / renamed.substr(0, at + name.size());
    renamed.replace(at, name.size(), std::string(250, static_cast<char>('A' + level)));
    fs::rename(from, share / renamed.substr(0, at + 250));
  }
  ASSERT_GT((share / renamed / "h").string().size(), static_cast<std::size_t>(PATH_MAX));

  const std::string top = renamed.substr(0, 250);
  res = post_form("/delete/0/" + top, "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, R"({"success":true})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(share / top)));
  EXPECT_EQ(read_text(outside / "secreto.txt"), "no tocar");
  RecordProperty("tree_levels", std::to_string(levels));
  RecordProperty("tree_longest_path", std::to_string((share / renamed / "h").string().size()));
}

// What the web makes stays within the limit: each step of the attack that would pass
// it is refused with a reason, the rest still works, and the deepest folder lists.
TEST_F(FileAttack, TheWebRefusesToGrowAPathPastTheLimit) {
  const std::string name(100, 'c');
  std::string refusal;
  const std::string chain = build_chain(name, refusal);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(refusal.rfind("400 ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("demasiado larga"), std::string::npos) << refusal;
  const std::size_t deepest = (share / chain).string().size();
  EXPECT_LE(deepest, static_cast<std::size_t>(PATH_MAX - 1));
  EXPECT_GT(deepest + 1 + name.size(), static_cast<std::size_t>(PATH_MAX - 1));
  // For a name in the deepest folder; a name room + 2 longer anywhere above passes.
  const std::size_t room = PATH_MAX - 1 - deepest - 1;

  struct Step {
    const char* what;
    std::string path, body;
    std::optional<std::string> upload;  // a file name: an upload, else a form post
    int status;
  };
  const Step steps[] = {
      {"an upload whose name would pass the limit", "/upload/0/" + chain, "",
       std::string(room + 1, 'u'), 400},
      {"a rename of the top to a name one too long", "/rename/0/" + name,
       "new_name=" + std::string(name.size() + room + 2, 'L'), std::nullopt, 400},
      {"a rename of the deepest to a name one too long", "/rename/0/" + chain,
       "new_name=" + std::string(name.size() + room + 2, 'L'), std::nullopt, 400},
      {"an upload that fits", "/upload/0/" + chain, "",
       std::string(std::min<std::size_t>(room, 20), 'h'), 200},
      {"a rename of the top to a name no longer", "/rename/0/" + name,
       "new_name=" + std::string(100, 'd'), std::nullopt, 200},
  };
  for (const Step& step : steps) {
    auto res = step.upload ? post_parts(step.path, {{"file", *step.upload, "x"}})
                           : post_form(step.path, step.body);
    ASSERT_TRUE(res) << step.what;
    EXPECT_EQ(res->status, step.status) << step.what << ": " << res->body;
    if (step.status == 400) {
      EXPECT_NE(res->body.find("demasiado larga"), std::string::npos) << step.what;
    }
  }
  // Nothing refused was made; the renamed chain lists at its deepest.
  const std::string now = std::string(100, 'd') + chain.substr(name.size());
  EXPECT_EQ(names_in(share), std::vector<std::string>{std::string(100, 'd')});
  EXPECT_EQ(names_in(share / now),
            std::vector<std::string>{std::string(std::min<std::size_t>(room, 20), 'h')});
  auto client = server.client();
  auto listing = client.Get("/0/" + now, {{"Cookie", cookie}});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_NE(listing->body.find(std::string(std::min<std::size_t>(room, 20), 'h')),
            std::string::npos);
}
