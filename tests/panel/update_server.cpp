/*
 * Runs a local HTTPS server as a Python child process and makes the signed content it hands out.
 * The two sides share only files in dir_: serve() replaces routes.json and empties both logs, and
 * the query methods read back what the logs then hold. The child reports its port once, as the
 * first line of its standard output. A test builds a JSON object of routes with body() or
 * add_signed(), and nothing in it is served until it goes to serve().
 */
#include "update_server.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace panel_test {
namespace {

EVP_PKEY* pkey(void* key) {
  return static_cast<EVP_PKEY*>(key);
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

TestSigner::TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (key_ == nullptr) throw std::runtime_error("no Ed25519 key");
}

TestSigner::~TestSigner() {
  EVP_PKEY_free(pkey(key_));
}

// Writes each byte as two lower-case digits, high half first, so 0xAF becomes "af" and the 32 raw
// bytes give 64 characters.
std::string TestSigner::public_key_hex() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(pkey(key_), raw, &size);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += HEX[raw[i] >> 4];
    hex += HEX[raw[i] & 0x0F];
  }
  return hex;
}

// Ed25519 hashes the message itself, so no digest is named and the whole message goes through one
// EVP_DigestSign call. size goes in as the room available and comes back as the length written.
std::string TestSigner::sign(const std::string& data) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_));
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(context);
  signature.resize(size);
  return signature;
}

// The standard fixes the sequence of mt19937, so the same size and seed give the same bytes on
// each run and platform.
std::string installer_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

UpdateServer::UpdateServer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  const QString cert = QString::fromStdString((dir_ / "cert.pem").string());
  const QString key = QString::fromStdString((dir_ / "key.pem").string());
  // A certificate for 127.0.0.1 alone, trusted by the client only through its CA setting.
  const int made = QProcess::execute(
      "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"});
  if (made != 0) throw std::runtime_error("openssl could not make the test certificate");
  // Puts the routes and the empty logs in place before the child that is given their paths starts.
  serve(nlohmann::json::object());
  // Only the child's errors go straight to the test's own output; its standard output stays
  // readable here for the port.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start("python3", {QString::fromStdString(fs::path(UPDATE_SERVER_SCRIPT).string()), cert,
                             key, QString::fromStdString((dir_ / "routes.json").string()),
                             QString::fromStdString((dir_ / "requests.log").string()),
                             QString::fromStdString((dir_ / "sent.log").string())});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("python3 did not start");
  // Data can arrive in pieces, so this waits for a whole line, up to 20 seconds for each piece.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(20000)) throw std::runtime_error("no port from the server");
  }
  port_ = process_.readLine().trimmed().toInt();
}

UpdateServer::~UpdateServer() {
  process_.kill();  // the one process this object started
  process_.waitForFinished(5000);
}

// The routes are written to a second file and renamed over the first, so a reader finds either the
// old set or the new one, never half of it. The logs are emptied afterwards, which is why the
// queries count from the last call.
void UpdateServer::serve(const nlohmann::json& routes) const {
  write_all(dir_ / "routes.json.tmp", routes.dump());
  fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
  write_all(dir_ / "requests.log", "");
  write_all(dir_ / "sent.log", "");
}

nlohmann::json UpdateServer::body(const std::string& bytes) const {
  // The counter gives each body its own file, body-1, body-2 and so on, so a later body does not
  // overwrite one that a route still points to.
  const fs::path file = dir_ / ("body-" + std::to_string(++bodies_));
  write_all(file, bytes);
  return {{"body_file", file.string()}};
}

void UpdateServer::add_signed(nlohmann::json& routes, const std::string& path,
                              const std::string& bytes, const TestSigner& signer) const {
  routes[path] = body(bytes);
  routes[path + ".sig"] = body(signer.sign(bytes));
}

std::vector<std::string> UpdateServer::requested_paths() const {
  std::vector<std::string> paths;
  std::istringstream lines(read_all(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    paths.push_back(nlohmann::json::parse(line).at("path"));
  }
  return paths;
}

// The log is read as pairs of path and count split at whitespace, so a line "/big 4096" makes
// bytes_sent("/big") return 4096. The first entry for a path wins.
long long UpdateServer::bytes_sent(const std::string& path) const {
  std::istringstream lines(read_all(dir_ / "sent.log"));
  for (std::string logged; lines >> logged;) {
    long long sent = -1;
    lines >> sent;
    if (logged == path) return sent;
  }
  return -1;
}

std::vector<std::string> UpdateServer::user_agents() const {
  std::vector<std::string> agents;
  std::istringstream lines(read_all(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    agents.push_back(nlohmann::json::parse(line).at("user_agent"));
  }
  return agents;
}

}  // namespace panel_test
