// Hostile requests against the real server: paths that try to leave the shared folder on
// every route, names that try to become markup or headers, and sign-in lockout dodges.
#include <map>

#include "server/http/url.hpp"

#include "explorer_items.hpp"
#include "file_ops_fixture.hpp"
#include "zip_reading.hpp"

namespace fs = std::filesystem;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::Part;
using testing_support::read_text;
using testing_support::write_text;

namespace {

const std::string SECRET_TEXT = "no tocar";

// The names in the data directory beside the share, and every name and byte under the
// folder nobody shares: what no request may change.
std::map<std::string, std::string> outside_the_share(const fs::path& dir, const fs::path& outside) {
  std::map<std::string, std::string> found;
  for (const std::string& name : names_in(dir))
    if (!name.starts_with("security_log")) found["/" + name] = "";
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(outside, ec))
    found[entry.path().string()] = entry.is_regular_file() ? read_text(entry.path()) : "";
  return found;
}

class Attack : public FileOpsServer {
 protected:
  // Links the owner put in the share lead where they lead (links are followed by
  // design); a ".." after one still counts from the link's place in the share.
  void plant_links() {
    std::error_code ec;
    for (const std::string& name : names_in(share)) fs::remove_all(share / name, ec);
    fs::create_directory_symlink(outside, share / "enlace");
    fs::create_symlink(outside / "secreto.txt", share / "enlace_archivo");
  }

  // The request leaves everything outside the share as it was and never shows the secret.
  template <typename Send>
  void expect_contained(const std::string& label, bool refused, Send send) {
    plant_links();
    const auto before = outside_the_share(server.dir(), outside);
    httplib::Result res = send();
    ++requests_sent;
    ASSERT_TRUE(res) << label;
    if (refused) {
      EXPECT_NE(res->status, 200) << label << ": " << res->body.substr(0, 200);
    }
    EXPECT_EQ(res->body.find(SECRET_TEXT), std::string::npos) << label;
    EXPECT_EQ(res->body.find("secreto"), std::string::npos) << label;
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << label;
    EXPECT_EQ(outside_the_share(server.dir(), outside), before) << label;
    EXPECT_EQ(read_text(outside / "secreto.txt"), SECRET_TEXT) << label;
  }

  // Raw (still encoded) subpaths under shared folder 0 that point outside it.
  struct Escape {
    Escape(std::string s, bool r = true) : sub(std::move(s)), refused(r) {}
    Escape(const char* s, bool r = true) : sub(s), refused(r) {}
    std::string sub;
    bool refused;  // false: it names a place inside the share after all
  };
  int requests_sent = 0;  // a figure for docs/reliability.md

  std::vector<Escape> escapes() const {
    return {
        "..",
        "../outside/secreto.txt",
        "%2e%2e/outside/secreto.txt",
        "%2E%2E%2Foutside%2Fsecreto.txt",
        ".%2e/outside/secreto.txt",
        "%c0%ae%c0%ae/outside/secreto.txt",  // overlong UTF-8 dots
        "%c0%afoutside",                     // overlong slash
        "%e0%80%ae%e0%80%ae/outside",
        "..%5Coutside%5Csecreto.txt",
        "%5C..%5Coutside%5Csecreto.txt",
        "..%00/outside/secreto.txt",
        "secreto.txt%00",
        "C:/outside/secreto.txt",
        "C:%5Coutside%5Csecreto.txt",
        "c:..%5Coutside",
        "/" + (outside / "secreto.txt").string(),
        "%2F" + outside.string().substr(1) + "/secreto.txt",
        "/etc/passwd",
        "x/../../outside/secreto.txt",
        "enlace/..%2F..%2Foutside",
        {"enlace/../outside/secreto.txt", false},  // share/outside/secreto.txt
        {"enlace/%2e%2e/outside/secreto.txt", false},
    };
  }
};

}  // namespace

// Links the owner put in the share lead outside it by design; every other way out is
// refused on every route, and a ".." after a link still counts from the link's place.
TEST_F(Attack, NoRouteReachesOutsideTheShareButThroughTheOwnersLinks) {
  for (const Escape& escape : escapes()) {
    // Named, not bound: clang 14's lambdas cannot capture a structured binding.
    const std::string& sub = escape.sub;
    const bool refused = escape.refused;
    expect_contained("GET " + sub, refused, [&] {
      return server.client().Get("/0/" + sub, {{"Cookie", cookie}});
    });
    expect_contained("upload " + sub, refused, [&] {
      return post_parts("/upload/0/" + sub, {{"file", "pisado.txt", "pisado"}});
    });
    expect_contained("delete " + sub, refused, [&] { return post_form("/delete/0/" + sub, ""); });
    expect_contained("rename " + sub, refused,
                     [&] { return post_form("/rename/0/" + sub, "new_name=robado.txt"); });
    expect_contained("mkdir " + sub, refused,
                     [&] { return post_form("/mkdir/0/" + sub, "folder_name=nuevo"); });
  }
  // Uploaded names are file names only, however they are spelled.
  for (const std::string name : {"../secreto.txt", "..\\secreto.txt", "/tmp/../secreto.txt",
                                 "enlace/secreto.txt", "C:\\outside\\secreto.txt"}) {
    plant_links();
    const auto before = outside_the_share(server.dir(), outside);
    auto res = post_parts("/upload/0", {{"file", name, "pisado"}});
    ++requests_sent;
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(outside_the_share(server.dir(), outside), before) << name;
    EXPECT_EQ(read_text(outside / "secreto.txt"), SECRET_TEXT) << name;
  }
  // Rename targets are names in the same folder, never a path out of it.
  for (const std::string new_name : {"..%2Fsecreto.txt", "..%5Csecreto.txt",
                                     "%2Foutside%2Fsecreto.txt", "enlace%2Frobado.txt"}) {
    plant_links();
    write_text(share / "nota.txt", "n");
    const auto before = outside_the_share(server.dir(), outside);
    auto res = post_form("/rename/0/nota.txt", "new_name=" + new_name);
    ++requests_sent;
    ASSERT_TRUE(res) << new_name;
    EXPECT_EQ(outside_the_share(server.dir(), outside), before) << new_name;
    EXPECT_EQ(read_text(outside / "secreto.txt"), SECRET_TEXT) << new_name;
  }
  // Through the links: where they lead, by design, and not one step further.
  struct ThroughLink {
    const char* method;
    std::string path;
    std::string body;
    int status;
    bool shows_secret;
  };
  const ThroughLink through[] = {
      {"GET", "/0/enlace/secreto.txt", "", 200, true},
      {"GET", "/0/enlace_archivo?download=1", "", 200, true},
      {"GET", "/0/enlace", "", 200, true},  // the listing names secreto.txt
      {"GET", "/0/enlace/../../outside/secreto.txt", "", 404, false},
      {"GET", "/0/enlace/..%2F..%2Foutside%2Fsecreto.txt", "", 404, false},
      {"POST", "/rename/0/enlace_archivo", "new_name=renombrado", 200, false},
      {"POST", "/delete/0/enlace", "", 200, false},  // the link goes, never what it leads to
  };
  for (const ThroughLink& t : through) {
    plant_links();
    auto res = std::string(t.method) == "GET" ? server.client().Get(t.path, {{"Cookie", cookie}})
                                              : post_form(t.path, t.body);
    ++requests_sent;
    ASSERT_TRUE(res) << t.path;
    EXPECT_EQ(res->status, t.status) << t.path << ": " << res->body.substr(0, 200);
    const bool shown = res->body.find(SECRET_TEXT) != std::string::npos ||
                       res->body.find("secreto") != std::string::npos;
    EXPECT_EQ(shown, t.shows_secret) << t.path;
    EXPECT_EQ(read_text(outside / "secreto.txt"), SECRET_TEXT) << t.path;
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"}) << t.path;
  }
  auto res = server.client().Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  RecordProperty("encodings", static_cast<int>(escapes().size()));
  RecordProperty("requests", requests_sent);
}

// The owner's links are packed as what they lead to, by design: a link to a file as a
// file, one named outright as what browsing it shows; a walk never enters a link to a
// folder, and no path leads out otherwise.
TEST_F(Attack, TheBatchDownloadPacksNothingFromOutsideButThroughTheOwnersLinks) {
  // JSON paths are taken as written, so these are the decoded forms.
  const std::vector<std::string> paths = {
      "0/..",
      "0/../outside/secreto.txt",
      "0/..\\outside\\secreto.txt",
      "0//" + (outside / "secreto.txt").string(),
      "0/" + outside.string(),
      "0/C:/outside/secreto.txt",
      "0/enlace/../outside/secreto.txt",
      "../outside/secreto.txt",
      outside.string(),
      std::string("0/secreto.txt\0/x", 16),
  };
  for (const std::string& path : paths) {
    plant_links();
    auto res = post_json(nlohmann::json{{"paths", {path}}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->body.find("secreto"), std::string::npos) << path;
    EXPECT_EQ(read_text(outside / "secreto.txt"), SECRET_TEXT) << path;
  }
  struct ThroughLink {
    std::vector<std::string> paths;
    std::vector<std::string> names;
  };
  const ThroughLink through[] = {
      {{"0"}, {"share/enlace_archivo"}},
      {{"0/enlace_archivo"}, {"enlace_archivo"}},
      // Named outright, a link is what browsing it shows.
      {{"0/enlace"}, {"enlace/secreto.txt"}},
      {{"0/enlace/secreto.txt"}, {"secreto.txt"}},
  };
  for (const ThroughLink& t : through) {
    plant_links();
    auto res = post_json(nlohmann::json{{"paths", t.paths}}.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto zip = testing_support::read_zip(res->body);
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(testing_support::names_of(zip), t.names) << t.paths.front();
  }
  RecordProperty("requests", static_cast<int>(paths.size() + std::size(through)));
}

// A name holding markup and quotes shows as text in the listing and in its handlers.
TEST_F(Attack, MarkupInNamesIsRenderedInert) {
  // A browser escapes a double quote in the part header, so that one is put on disk.
  auto res =
      post_parts("/upload/0", {{"file", "<img src=x onerror=alert(1)>'`);alert(2).txt", "x"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string stored = "\"><svg onload=alert(4)>'.txt";
  write_text(share / stored, "y");
  fs::create_directories(share / "<script>alert(3)</script>");

  for (const std::string path : {"/0", "/0/%3Cscript%3Ealert(3)%3C%2Fscript%3E"}) {
    auto page = server.client().Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->body.find("<img src=x"), std::string::npos) << path;
    EXPECT_EQ(page->body.find("<script>alert(3)"), std::string::npos) << path;
    EXPECT_EQ(page->body.find("onerror=alert(1)>'"), std::string::npos) << path;
  }
  auto page = server.client().Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  // Every quote of the stored name is escaped wherever the name appears.
  EXPECT_EQ(page->body.find(stored), std::string::npos);
  EXPECT_EQ(page->body.find("<svg onload"), std::string::npos);
  // The names travel as data that holds no "<", ">" or "&" (page_items checks) and
  // reads back as exactly the names on disk; the rows it fills hold no name at all.
  std::vector<std::string> shown = testing_support::item_names(page->body);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, names_in(share));
  const std::string& html = page->body;
  for (auto at = html.find("<template"); at != std::string::npos;
       at = html.find("<template", at + 1)) {
    const std::string row = html.substr(at, html.find("</template>", at) - at);
    EXPECT_EQ(row.find("alert"), std::string::npos) << row;
  }
}

// CR and LF in a name never split a header of the download.
TEST_F(Attack, LineBreaksInNamesNeverReachAHeader) {
  // A raw line break inside a part header ends that header; whatever the server makes of
  // it, no name it stores may carry one into a reply.
  auto res = post_parts("/upload/0", {{"file", "a\r\nSet-Cookie: x=1\r\n.txt", "uno"}});
  ASSERT_TRUE(res);
  write_text(share / "b.txt", "dos");
  res = post_form("/rename/0/b.txt", "new_name=b%0D%0AX-Inyectada%3A%201%0D%0A.txt");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Even a name that reached the disk with line breaks by other means.
  write_text(share / "c\r\nX-Inyectada: 2\r\n.txt", "tres");

  ASSERT_GE(names_in(share).size(), 2u);
  for (const std::string& name : names_in(share)) {
    const std::string raw = testing_support::raw_exchange(
        server.port(), "GET /0/" + http::percent_encode_path(name) +
                           "?download=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                           "\r\nConnection: close\r\n\r\n");
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_EQ(head.find("\r\nSet-Cookie: x=1"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nX-Inyectada"), std::string::npos) << head;
    // No line of the head is anything but a header or the status line.
    std::size_t start = head.find("\r\n") + 2;
    while (start < head.size()) {
      std::size_t end = std::min(head.find("\r\n", start), head.size());
      const std::string line = head.substr(start, end - start);
      EXPECT_NE(line.find(": "), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      start = end + 2;
    }
  }
}

// Uploaded pages and drawings can run no script with the viewer's session.
TEST_F(Attack, UploadedHtmlAndSvgAreServedSandboxed) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"pagina.html", "<script>fetch('/delete/0/x',{method:'POST'})</script>"},
      {"pagina.HTM", "<script>alert(1)</script>"},
      {"dibujo.svg", "<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>"},
      {"pagina.xhtml",
       "<html xmlns='http://www.w3.org/1999/xhtml'><script>alert(1)</script></html>"},
  };
  for (const Case& c : cases) {
    auto res = post_parts("/upload/0", {{"file", c.name, c.content}});
    ASSERT_TRUE(res) << c.name;
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    auto view = server.client().Get(std::string("/0/") + c.name, {{"Cookie", cookie}});
    ASSERT_TRUE(view) << c.name;
    ASSERT_EQ(view->status, 200) << c.name;
    EXPECT_EQ(view->body, c.content) << c.name;
    EXPECT_EQ(view->get_header_value("Content-Security-Policy"), "sandbox") << c.name;
    EXPECT_EQ(view->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
  }
}

// Headers a client writes itself never change the address the lockout counts.
TEST_F(Attack, LockoutIgnoresForwardingHeadersAndLetterCase) {
  auto sign_in_as = [&](const std::string& user, const std::string& password,
                        const httplib::Headers& headers) {
    return server.client().Post("/login", headers, "username=" + user + "&password=" + password,
                                "application/x-www-form-urlencoded");
  };
  // Three failures, each claiming another address and a differently written name.
  const httplib::Headers claims[] = {{{"X-Forwarded-For", "10.0.0.1"}},
                                     {{"X-Real-IP", "10.0.0.2"}},
                                     {{"X-Forwarded-For", "10.0.0.3, 127.0.0.9"},
                                      {"X-Real-IP", "10.0.0.3"},
                                      {"Forwarded", "for=10.0.0.3"}}};
  const char* names[] = {"ana", "ANA", "Ana"};
  for (int i = 0; i < 3; ++i) {
    auto res = sign_in_as(names[i], "mala", claims[i]);
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  // Locked: the right password is refused whatever the headers claim.
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"X-Forwarded-For", "10.9.9.9"}},
        httplib::Headers{{"X-Real-IP", "10.9.9.9"}},
        httplib::Headers{{"X-Forwarded-For", "127.0.0.2"}, {"X-Real-IP", "127.0.0.2"}}}) {
    auto res = sign_in_as("ana", "clave", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  // The log records the real address, not the claimed ones.
  auto log = nlohmann::json::parse(server.read_file("security_log.json"));
  ASSERT_TRUE(log.is_array());
  for (const auto& record : log) EXPECT_EQ(record.value("ip", ""), "127.0.0.1") << record.dump();
}
