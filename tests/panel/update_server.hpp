#pragma once
// The update server of the tests: update_server.py over HTTPS on 127.0.0.1 with a
// certificate made for the run, and an Ed25519 key pair made for the run that signs the
// installers it serves. Nothing of either is kept anywhere.
#include <QProcess>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace panel_test {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  std::string public_key_hex() const;               // as CELVARA_UPDATE_PUBLIC_KEY takes it
  std::string sign(const std::string& data) const;  // 64 bytes

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

// Installer-like bytes: `size` of them, different for each seed.
std::string installer_bytes(std::size_t size, unsigned seed = 1);

class UpdateServer {
 public:
  explicit UpdateServer(const std::filesystem::path& dir);  // dir: for its files
  ~UpdateServer();                                          // ends the process it started
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }

  // Answers, replacing every earlier one: path -> one of the forms update_server.py reads.
  void serve(const nlohmann::json& routes) const;
  // The answer {"body_file": ...} for these bytes.
  nlohmann::json body(const std::string& bytes) const;
  // The installer at path with its signature at path + ".sig".
  void add_signed(nlohmann::json& routes, const std::string& path, const std::string& bytes,
                  const TestSigner& signer) const;

  std::vector<std::string> requested_paths() const;  // in order, since the last serve
  // Bytes a "declared_length" answer had sent when the client stopped reading; -1: none.
  long long bytes_sent(const std::string& path) const;
  std::vector<std::string> user_agents() const;

 private:
  std::filesystem::path dir_;
  QProcess process_;
  int port_ = 0;
  mutable int bodies_ = 0;
};

}  // namespace panel_test
