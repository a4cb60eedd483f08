// Fetching an installer against a stand-in HTTPS server: the addresses in their order,
// each way an attempt fails (a short body, a bad, short or missing signature, a huge
// Content-Length, a body past the cap, a silent server), that no file that failed is left,
// the installer's name, and the clean-up of earlier installers.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "desktop/update_download.hpp"
#include "update_server.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using panel_test::TestSigner;
using panel_test::UpdateServer;
using Paths = std::vector<std::string>;

namespace {

// The four addresses in the order in which they are tried: the announced one first, then the fixed
// ones. The last of these contains the version, so it matches only downloads of 1.2.0.
const std::string ANNOUNCED = "/anuncio/celvara_1.2.0_amd64.deb";
const std::string FIXED_1 = "/celvara/archivo/Celvara_Instalador.deb";
const std::string FIXED_2 = "/celvara/Celvara_Instalador.deb";
const std::string FIXED_3 = "/celvara/Celvara_Instalador_v1.2.0.deb";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because a directory iterator gives its entries in no fixed order. Folders are listed too,
// so a leftover of either kind makes a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Plain HTTP on 127.0.0.1 serving one signed installer to any path, counting requests.
class PlainServer {
 public:
  // The handler keeps its own copies of the body and the signature, since it runs on after the
  // constructor's arguments are gone. The port is bound before the thread starts, so url() is
  // right as soon as the object exists.
  PlainServer(const std::string& body, const std::string& signature) {
    server_.Get(R"(/.*)", [this, body, signature](const httplib::Request& request,
                                                  httplib::Response& response) {
      ++hits_;
      response.set_content(request.path.ends_with(".sig") ? signature : body,
                           "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes the listening call return, which lets join() finish. Destroying a thread that was
  // not joined would end the program.
  ~PlainServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/Celvara_Instalador.deb";
  }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  // Atomic because requests are counted on the server's threads and read on the test's.
  std::atomic<int> hits_{0};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

class UpdateDownloadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  // Qt Test runs this before each test function and again before each data row, so no row sees the
  // files of another.
  void init();
  void addresses_in_order_until_one_is_signed_data();
  void addresses_in_order_until_one_is_signed();
  void a_silent_server_is_given_up();
  void only_https_with_its_certificate_checked();
  void the_worker_posts_its_outcome();
  void installer_names();
  void cleanup_deletes_only_its_own_names();

 private:
  desktop::UpdateOptions options() const;
  QTemporaryDir dir_;
  fs::path temp_;
  std::unique_ptr<UpdateServer> server_;
  TestSigner signer_;
  // 204800 bytes, well above the smallest size that is accepted. Another installer in the tests
  // has the same length but other content, so only the signature can tell them apart.
  const std::string good_ = panel_test::installer_bytes(200 * 1024, 7);
};

void UpdateDownloadTest::initTestCase() {
  QVERIFY(dir_.isValid());
  server_ = std::make_unique<UpdateServer>(dir_.filePath("server").toStdString());
}

// The folder is emptied and made again, which lets the tests compare its whole list of names.
void UpdateDownloadTest::init() {
  temp_ = fs::path(dir_.path().toStdString()) / "temp";
  fs::remove_all(temp_);
  fs::create_directories(temp_);
}

// Built anew for each call, so a test can shorten the timeout or drop the certificate in its copy
// without affecting the next download. The size cap and the timeout keep their defaults here.
desktop::UpdateOptions UpdateDownloadTest::options() const {
  desktop::UpdateOptions options;
  options.public_key = signer_.public_key_hex();
  options.ca_file = server_->ca_file();
  options.temp_dir = temp_;
  return options;
}

// A row carries only its name, and the test picks its set-up by that text. A name added here
// without a branch there keeps an empty list of expected paths and fails.
void UpdateDownloadTest::addresses_in_order_until_one_is_signed_data() {
  QTest::addColumn<QString>("label");
  for (const char* name :
       {"the announced address", "no announced address", "a body of 1000 bytes is no installer",
        "1001 bytes are enough", "a bad signature", "a signature of other bytes",
        "a short signature", "a missing signature", "an error status",
        "a Content-Length past 512 MiB", "a body past the cap", "only the versioned name",
        "every address fails"}) {
    QTest::newRow(name) << QString(name);
  }
}

// Each branch prepares the routes, the expected bytes and the exact order of requests. A signature
// is asked for only after its installer's body was accepted, so a path without its ".sig" in the
// list means that the body itself was refused.
void UpdateDownloadTest::addresses_in_order_until_one_is_signed() {
  QFETCH(QString, label);
  const std::string row = label.toStdString();
  json routes = json::object();
  std::string announced = server_->base_url() + ANNOUNCED;
  std::uint64_t cap = desktop::MAX_INSTALLER_BYTES;
  std::string expected = good_;  // empty: no address gives an installer
  Paths paths;
  const std::string other = panel_test::installer_bytes(200 * 1024, 8);
  if (row == "the announced address") {
    server_->add_signed(routes, ANNOUNCED, good_, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig"};
  } else if (row == "no announced address") {
    announced.clear();
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "a body of 1000 bytes is no installer") {
    // The signature is valid for these 1000 bytes, yet it is not fetched: the size alone rules the
    // body out, and the search moves on to the first fixed address.
    server_->add_signed(routes, ANNOUNCED, good_.substr(0, 1000), signer_);
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "1001 bytes are enough") {
    // One byte more than the row above is accepted, which puts the limit exactly between 1000 and
    // 1001.
    expected = good_.substr(0, 1001);
    server_->add_signed(routes, ANNOUNCED, expected, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig"};
  } else if (row == "a bad signature") {
    std::string bad = signer_.sign(good_);
    // One flipped bit leaves the length right, so the signature is fetched and then fails the
    // check itself.
    bad[0] ^= 1;
    routes[ANNOUNCED] = server_->body(good_);
    routes[ANNOUNCED + ".sig"] = server_->body(bad);
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig", FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "a signature of other bytes") {
    // The signature is genuine but belongs to other bytes. FIXED_1 has no route and therefore
    // shows up without a ".sig" request before FIXED_2 succeeds.
    routes[ANNOUNCED] = server_->body(good_);
    routes[ANNOUNCED + ".sig"] = server_->body(signer_.sign(other));
    server_->add_signed(routes, FIXED_2, good_, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig", FIXED_1, FIXED_2, FIXED_2 + ".sig"};
  } else if (row == "a short signature") {
    routes[ANNOUNCED] = server_->body(good_);
    routes[ANNOUNCED + ".sig"] = server_->body(signer_.sign(good_).substr(0, 32));
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig", FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "a missing signature") {
    // Two bodies that would pass are dropped one after the other because their ".sig" is not
    // there. An unsigned installer is never kept for lack of something better.
    routes[ANNOUNCED] = server_->body(good_);
    routes[FIXED_1] = server_->body(good_);
    server_->add_signed(routes, FIXED_2, good_, signer_);
    paths = {ANNOUNCED, ANNOUNCED + ".sig", FIXED_1, FIXED_1 + ".sig", FIXED_2, FIXED_2 + ".sig"};
  } else if (row == "an error status") {
    routes[ANNOUNCED] = {{"status", 500}};
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "a Content-Length past 512 MiB") {
    routes[ANNOUNCED] = server_->body(good_);
    // The header declares 629145600 bytes against a limit of 536870912, while the real body is
    // only 200 KiB. The refusal must therefore rest on the declared length.
    routes[ANNOUNCED]["declared_length"] = 600 * 1024 * 1024;
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "a body past the cap") {
    // Sent in chunks, with no length to refuse it by: counted as it comes.
    cap = 256 * 1024;
    // 4 MiB against a cap of 256 KiB. The cap is still above the 200 KiB of good_, so the next
    // address can succeed under the same setting.
    routes[ANNOUNCED] = {{"chunked_bytes", 4 * 1024 * 1024}};
    server_->add_signed(routes, FIXED_1, good_, signer_);
    paths = {ANNOUNCED, FIXED_1, FIXED_1 + ".sig"};
  } else if (row == "only the versioned name") {
    // The three addresses before it have no route, so each is asked once and given up without a
    // request for its signature.
    server_->add_signed(routes, FIXED_3, good_, signer_);
    paths = {ANNOUNCED, FIXED_1, FIXED_2, FIXED_3, FIXED_3 + ".sig"};
  } else if (row == "every address fails") {
    // Three kinds of failure in one search: FIXED_1 has no signature, FIXED_2 is too small at 500
    // bytes although it is signed, and the announced address and FIXED_3 do not exist.
    routes[FIXED_1] = server_->body(good_);
    routes[FIXED_2] = server_->body(good_.substr(0, 500));
    routes[FIXED_2 + ".sig"] = server_->body(signer_.sign(good_.substr(0, 500)));
    expected.clear();
    paths = {ANNOUNCED, FIXED_1, FIXED_1 + ".sig", FIXED_2, FIXED_3};
  }
  server_->serve(routes);
  desktop::UpdateOptions opts = options();
  opts.max_installer_bytes = cap;

  const auto installer = desktop::download_installer(server_->base_url(), opts, "1.2.0", announced);

  // The whole list is compared, so a repeated request, a changed order or an address tried after
  // the first success makes the row fail.
  QCOMPARE(server_->requested_paths(), paths);
  QCOMPARE(server_->user_agents(), std::vector<std::string>(paths.size(), "Mozilla/5.0"));
  if (row == "a Content-Length past 512 MiB") {
    // Refused by its header: the client stopped reading long before 512 MiB.
    QTRY_VERIFY(server_->bytes_sent(ANNOUNCED) >= 0);
    // The count is read once it is no longer negative. The bound of 64 MiB leaves room for what
    // was already on its way when the client stopped reading.
    QVERIFY2(server_->bytes_sent(ANNOUNCED) < 64 * 1024 * 1024,
             qPrintable(QString::number(server_->bytes_sent(ANNOUNCED))));
  }
  if (expected.empty()) {
    QVERIFY(!installer);
    QCOMPARE(names_in(temp_), std::vector<std::string>{});  // nothing that failed is left
  } else {
    QVERIFY(installer);
    // The name comes from the version and not from the address, so it is the same whichever
    // address delivered the file.
    QCOMPARE(*installer, temp_ / "Celvara_Instalador_v1.2.0.deb");
    QVERIFY(read_all(*installer) == expected);
    // The installer is the only entry: neither a partial file nor the signature stays beside it,
    // also when earlier addresses had failed.
    QCOMPARE(names_in(temp_), std::vector<std::string>{"Celvara_Instalador_v1.2.0.deb"});
  }
}

// A server that takes the request and sends nothing must cost one attempt, not the whole download.
// The search goes on to FIXED_1, and no signature is asked for the silent address.
void UpdateDownloadTest::a_silent_server_is_given_up() {
  json routes = {{ANNOUNCED, {{"silent", true}}}};
  server_->add_signed(routes, FIXED_1, good_, signer_);
  server_->serve(routes);
  desktop::UpdateOptions opts = options();
  // This limit is what ends the silent attempt, and one second keeps the test short. The good
  // download that follows has to fit the same limit.
  opts.download_timeout = std::chrono::seconds(1);
  const auto installer = desktop::download_installer(server_->base_url(), opts, "1.2.0",
                                                     server_->base_url() + ANNOUNCED);
  QVERIFY(installer);
  QCOMPARE(server_->requested_paths(), (Paths{ANNOUNCED, FIXED_1, FIXED_1 + ".sig"}));
}

void UpdateDownloadTest::only_https_with_its_certificate_checked() {
  json routes = json::object();
  server_->add_signed(routes, FIXED_1, good_, signer_);
  server_->serve(routes);
  desktop::UpdateOptions opts = options();
  opts.ca_file.clear();  // the system's certificates do not know the test's own
  // With no announced address the fixed ones are tried, and each connection fails at the
  // certificate. Requests follow only after the handshake, so the server's record stays empty.
  QVERIFY(!desktop::download_installer(server_->base_url(), opts, "1.2.0", ""));
  QCOMPARE(server_->requested_paths(), Paths{});

  // A plain HTTP server with a validly signed installer: never asked, neither announced
  // nor as the target of a redirect.
  PlainServer plain(good_, signer_.sign(good_));
  routes["/redirige.deb"] = {{"redirect", plain.url()}};
  // The plain address does not show in the first list because server_ never sees it. In the second
  // case the redirect itself is requested, but its target is not, and the search goes on to
  // FIXED_1.
  const struct {
    std::string announced;
    Paths paths;
  } cases[] = {
      {plain.url(), {FIXED_1, FIXED_1 + ".sig"}},
      {server_->base_url() + "/redirige.deb", {"/redirige.deb", FIXED_1, FIXED_1 + ".sig"}},
  };
  for (const auto& c : cases) {
    server_->serve(routes);
    // Uses options() afresh and not opts, whose certificate file was cleared above. The download
    // still succeeds, through the fixed address.
    QVERIFY(desktop::download_installer(server_->base_url(), options(), "1.2.0", c.announced));
    QCOMPARE(server_->requested_paths(), c.paths);
  }
  // Counted over both cases. A valid result alone would not prove this, since the plain server
  // offers the same signed bytes.
  QCOMPARE(plain.hits(), 0);
}

// Calls the worker directly for success, failure and cancellation. Each call ends with a message,
// so whoever waits for the outcome is told in all three cases.
void UpdateDownloadTest::the_worker_posts_its_outcome() {
  json routes = json::object();
  server_->add_signed(routes, FIXED_1, good_, signer_);
  server_->serve(routes);
  desktop::UpdateQueue queue;
  std::atomic<bool> cancel{false};
  desktop::download_worker(server_->base_url(), options(), "1.2.0", "", queue.poster(), cancel);
  auto message = queue.take();
  QVERIFY(message);
  QCOMPARE(message->kind, std::string("DOWNLOADED"));
  // The full path of the file comes first, then the version.
  QCOMPARE(message->fields,
           (std::vector<std::string>{(temp_ / "Celvara_Instalador_v1.2.0.deb").string(), "1.2.0"}));

  // With no routes each address fails. The message then has no fields: it does not say which
  // address failed or why.
  server_->serve(json::object());
  desktop::download_worker(server_->base_url(), options(), "1.2.0", "", queue.poster(), cancel);
  message = queue.take();
  QVERIFY(message);
  QCOMPARE(message->kind, std::string("FAILED"));
  QVERIFY(message->fields.empty());
  // Told to stop: no address is tried.
  server_->serve(json::object());
  // Set before the call, so the worker sees it before its first address. It still posts FAILED,
  // and the record of requests stays empty.
  cancel = true;
  desktop::download_worker(server_->base_url(), options(), "1.2.0", "", queue.poster(), cancel);
  QCOMPARE(queue.take()->kind, std::string("FAILED"));
  QCOMPARE(server_->requested_paths(), Paths{});
}

// Only ASCII letters, digits, dots, hyphens and underscores of the version are kept. In
// "../../etc/1.2" the slashes go and "....etc1.2" remains, so the result is one file name and not
// a path.
void UpdateDownloadTest::installer_names() {
  struct Case {
    const char* version;
    const char* name;
  };
  const Case cases[] = {
      {"1.2.0", "Celvara_Instalador_v1.2.0.deb"},
      {"2.0-beta_3", "Celvara_Instalador_v2.0-beta_3.deb"},
      {"../../etc/1.2", "Celvara_Instalador_v....etc1.2.deb"},
      {"1.2; $(calc) `x` \"q\" 'a'", "Celvara_Instalador_v1.2calcxqa.deb"},
      {"C:\\Windows\\1.2", "Celvara_Instalador_vCWindows1.2.deb"},
      {"versi\u00f3n 3", "Celvara_Instalador_vversin3.deb"},
      {"", "Celvara_Instalador_v.deb"},
  };
  for (const Case& c : cases) {
    // Characters are dropped, not replaced: "versión 3" loses the accented letter and the blank
    // and becomes "versin3". Two different versions can thus share one file name.
    QCOMPARE(QString::fromStdString(desktop::installer_file_name(c.version)), QString(c.name));
  }
  // The fixed addresses carry the announced text as it is.
  QCOMPARE(desktop::installer_addresses("https://s", "1.2", "https://a/x.deb"),
           (std::vector<std::string>{"https://a/x.deb",
                                     "https://s/celvara/archivo/Celvara_Instalador.deb",
                                     "https://s/celvara/Celvara_Instalador.deb",
                                     "https://s/celvara/Celvara_Instalador_v1.2.deb"}));
  // An empty announced address is left out of the list instead of being tried as an empty entry.
  QCOMPARE(desktop::installer_addresses("https://s", "1.2", "").size(), std::size_t{3});
}

// A name is deleted when it starts with "Celvara_Instalador" and ends in ".deb" or ".deb.part",
// whatever lies between. Unfinished downloads therefore go as well.
void UpdateDownloadTest::cleanup_deletes_only_its_own_names() {
  const std::vector<std::string> ours = {"Celvara_Instalador_v1.2.0.deb", "Celvara_Instalador.deb",
                                         "Celvara_Instalador_v2.deb.part",
                                         "Celvara_Instalador_vieja.deb"};
  // Names that come close: another ending, something before the prefix, lower case, or a further
  // suffix after ".deb". Matching loosely at either end would delete some of them.
  const std::vector<std::string> others = {"Celvara_Instalador_v1.2.0.exe.txt",
                                           "otro_Celvara_Instalador.deb",
                                           "celvara_instalador_v1.deb",
                                           "Celvara_Instalador_v1.2.0.deb.bak",
                                           "Celvara.deb",
                                           "notas.txt"};
  // The stream is a temporary that closes at the end of its statement, so each file is on disk
  // before the clean-up runs.
  for (const auto& name : ours) std::ofstream(temp_ / name) << "x";
  for (const auto& name : others) std::ofstream(temp_ / name) << "x";
  fs::create_directory(temp_ / "Celvara_Instalador_carpeta.deb");  // a folder is not an installer
  // What must survive is the other names and the folder, whose name fits the pattern. The list is
  // sorted because names_in() sorts its own.
  std::vector<std::string> expected = others;
  expected.push_back("Celvara_Instalador_carpeta.deb");
  std::sort(expected.begin(), expected.end());

  desktop::cleanup_temp_installers(temp_);
  QCOMPARE(names_in(temp_), expected);
  // A folder that is not there is no error.
  desktop::cleanup_temp_installers(temp_ / "falta");
}

QTEST_MAIN(UpdateDownloadTest)
#include "update_download_test.moc"
