// The update check: the version rule, the version document, the check against a stand-in
// HTTPS server, and the maker's signature on an installer.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/update_check.hpp"
#include "desktop/update_signature.hpp"
#include "desktop/version.hpp"
#include "update_server.hpp"

using desktop::Version;
using nlohmann::json;
using panel_test::TestSigner;
using panel_test::UpdateServer;

namespace {

// Writes a version as its digit runs, so (1, 0, 0) for 1.0.0 and "()" for a version with no
// numbers. Each number is taken as text and never turned into an integer, which lets a run of 23
// digits be compared exactly.
QString text_of(const Version& version) {
  QStringList numbers;
  for (const auto& number : version) numbers << QString::fromStdString(number.digits());
  return "(" + numbers.join(", ") + ")";
}

}  // namespace

class UpdateCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void parse_version_and_comparison_data();
  void parse_version_and_comparison();
  void comparison_of_sequences();
  void version_document_data();
  void version_document();
  void check_against_the_server_data();
  void check_against_the_server();
  void check_failures_post_nothing();
  void signature_check();

 private:
  // Declared before server_, so it is destroyed after it: members go in reverse order, and the
  // folder that the server was given outlives the server.
  QTemporaryDir dir_;
  std::unique_ptr<UpdateServer> server_;
  TestSigner signer_;
};

// Qt Test runs this once, before the other slots. The one server is then shared by the tests, and
// each of them gives it its own routes with serve().
void UpdateCheckTest::initTestCase() {
  QVERIFY(dir_.isValid());
  server_ = std::make_unique<UpdateServer>(dir_.filePath("server").toStdString());
}

void UpdateCheckTest::parse_version_and_comparison_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("parsed");
  QTest::addColumn<bool>("newer");  // than this program's 1.0.0
  QTest::newRow("1.0.0") << "1.0.0"
                         << "(1, 0, 0)" << false;
  // The text is a beginning of 1.0.0, so (1, 0) is the smaller sequence and is not newer, although
  // people would read the two as equal.
  QTest::newRow("1.0") << "1.0"
                       << "(1, 0)" << false;
  QTest::newRow("1.0.1") << "1.0.1"
                         << "(1, 0, 1)" << true;
  QTest::newRow("release-1.0.1") << "release-1.0.1"
                                 << "(1, 0, 1)" << true;
  QTest::newRow("1.0.0.1") << "1.0.0.1"
                           << "(1, 0, 0, 1)" << true;
  QTest::newRow("2.0-beta") << "2.0-beta"
                            << "(2, 0)" << true;
  QTest::newRow("release-2.10") << "release-2.10"
                                << "(2, 10)" << true;
  // A digit in the suffix counts as one more number, giving (2, 0, 3). The letters only separate
  // the runs, so "beta" itself carries no weight in the order.
  QTest::newRow("2.0-beta3") << "2.0-beta3"
                             << "(2, 0, 3)" << true;
  QTest::newRow("007") << "007"
                       << "(7)" << true;
  QTest::newRow("0.9.99") << "0.9.99"
                          << "(0, 9, 99)" << false;
  // No digits give an empty sequence, which is smaller than any other. Such a text is therefore
  // not newer than 1.0.0 and leads to no offer.
  QTest::newRow("no digits") << "beta"
                             << "()" << false;
  QTest::newRow("empty") << ""
                         << "()" << false;
  QTest::newRow("v1.0.0 with blanks") << " v1.0.0 "
                                      << "(1, 0, 0)" << false;
  // The second number has 23 digits, while the largest unsigned 64-bit value has 20. It must come
  // out digit for digit, neither wrapped nor cut.
  QTest::newRow("past 64 bits") << "1.99999999999999999999999"
                                << "(1, 99999999999999999999999)" << true;
  // The length of a run must not decide before its leading zeros are gone: 25 digits that amount
  // to 1 still equal the 1 of 1.0.0.
  QTest::newRow("leading zeros of a long run") << "0000000000000000000000001.0.0"
                                               << "(1, 0, 0)" << false;
  // Decimal digits of other scripts count and come out as ASCII: these three characters read as 1,
  // 0 and 2, and (1, 0, 2) is above (1, 0, 0).
  QTest::newRow("Arabic-Indic digits") << "\u0661.\u0660.\u0662"
                                       << "(1, 0, 2)" << true;
  QTest::newRow("Devanagari two") << "\u0968"
                                  << "(2)" << true;
  // If the superscript two were taken as a digit, the last run would be 02 and the version (1, 0,
  // 2), which would wrongly be newer.
  QTest::newRow("superscripts are no digits") << "1.0.0\u00b2"
                                              << "(1, 0, 0)" << false;
}

// The parsed numbers are compared before the order, so a row that fails shows whether the reading
// or the comparison is at fault.
void UpdateCheckTest::parse_version_and_comparison() {
  QFETCH(QString, text);
  QFETCH(QString, parsed);
  QFETCH(bool, newer);
  const Version version = desktop::parse_version(text.toStdString());
  QCOMPARE(text_of(version), parsed);
  QCOMPARE(version > desktop::parse_version("1.0.0"), newer);
}

void UpdateCheckTest::comparison_of_sequences() {
  using desktop::version_of;
  // The first pair that differs decides; a beginning is the smaller.
  QVERIFY(version_of({1, 0, 0, 1}) > version_of({1, 0, 0}));
  // Missing numbers are not filled up with zeros: (1, 0) stays below (1, 0, 0) rather than being
  // equal to it.
  QVERIFY(version_of({1, 0}) < version_of({1, 0, 0}));
  QVERIFY(Version{} < version_of({0}));
  // The second pair, 10 against 9, settles it, and the third number on the right is not reached.
  // Compared as text, "10" would come before "9".
  QVERIFY(version_of({1, 10}) > version_of({1, 9, 9}));
  QVERIFY(desktop::parse_version("10") > desktop::parse_version("9"));
  // 21 digits against 20, both too large for 64 bits. A character by character comparison would
  // put the one starting with 9 first, so length has to count before content.
  QVERIFY(desktop::parse_version("100000000000000000000") >
          desktop::parse_version("99999999999999999999"));
  // Equality also works on the numbers without their leading zeros, so 02 and 2 are the same.
  QVERIFY(desktop::parse_version("1.02") == desktop::parse_version("1.2"));
  // Text that is not UTF-8 reads as (0, 0, 0).
  QCOMPARE(text_of(desktop::parse_version("2.0\xff")), QString("(0, 0, 0)"));
}

void UpdateCheckTest::version_document_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("url");
  QTest::newRow("both, trimmed") << R"({"version": " 1.2.0\n", "url_linux": " https://x/a.deb "})"
                                 << "1.2.0"
                                 << "https://x/a.deb";
  // The test asks for the key "url_linux", so an address under "url" is not used in its place and
  // the result stays empty.
  QTest::newRow("Windows address only") << R"({"version": "1.2.0", "url": "https://x/a.exe"})"
                                        << "1.2.0"
                                        << "";
  QTest::newRow("missing version") << R"({"url_linux": "https://x"})"
                                   << ""
                                   << "https://x";
  // A JSON number is accepted as a version and turned into its text, "2" here and "1.5" in the
  // next row.
  QTest::newRow("a number") << R"({"version": 2})"
                            << "2"
                            << "";
  QTest::newRow("a fraction") << R"({"version": 1.5})"
                              << "1.5"
                              << "";
  // Values of other kinds are read as empty text instead of raising an error, and a key that is
  // not asked for has no effect.
  QTest::newRow("null, a list and a flag") << R"({"version": null, "url_linux": ["x"], "a": true})"
                                           << ""
                                           << "";
}

void UpdateCheckTest::version_document() {
  QFETCH(QString, body);
  QFETCH(QString, version);
  QFETCH(QString, url);
  const auto offer = desktop::read_version_document(body.toStdString(), "url_linux");
  QCOMPARE(QString::fromStdString(offer.version), version);
  QCOMPARE(QString::fromStdString(offer.url), url);
}

// In rows where found is false the version and url columns are not looked at, since there is no
// message to compare them with.
void UpdateCheckTest::check_against_the_server_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<bool>("found");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("url");
  QTest::newRow("newer, with its address")
      << R"({"version": "1.0.1", "url_linux": "https://127.0.0.1/x.deb"})" << true << "1.0.1"
      << "https://127.0.0.1/x.deb";
  // The comparison uses (2, 0), but the message carries the text "2.0-beta" as it was announced.
  // An absent address still makes an offer, with an empty second field.
  QTest::newRow("newer, no address") << R"({"version": "2.0-beta"})" << true << "2.0-beta"
                                     << "";
  QTest::newRow("the same") << R"({"version": "1.0.0", "url_linux": "https://x"})" << false << ""
                            << "";
  QTest::newRow("shorter, the same") << R"({"version": "1.0"})" << false << ""
                                     << "";
  QTest::newRow("older") << R"({"version": "0.9"})" << false << ""
                         << "";
  QTest::newRow("empty version") << R"({"version": "", "url_linux": "https://x"})" << false << ""
                                 << "";
}

// The worker is called directly on the test's thread, so whatever it posts is in the queue when it
// returns and no waiting is needed.
void UpdateCheckTest::check_against_the_server() {
  QFETCH(QString, document);
  QFETCH(bool, found);
  QFETCH(QString, version);
  QFETCH(QString, url);
  server_->serve({{"/celvara/version.json", server_->body(document.toStdString())}});
  desktop::UpdateOptions options;
  // The test server's own certificate is accepted only through this file; without it the request
  // is refused, as the untrusted case further down shows.
  options.ca_file = server_->ca_file();
  desktop::UpdateQueue queue;
  std::atomic<bool> cancel{false};
  desktop::check_update_worker(server_->base_url(), options, "1.0.0", queue.poster(), cancel);
  const auto message = queue.take();
  QCOMPARE(message.has_value(), found);
  if (found) {
    QCOMPARE(QString::fromStdString(message->kind), QString("FOUND"));
    // The order of the fields is part of the message: first the version, then the address.
    QCOMPARE(message->fields, (std::vector<std::string>{version.toStdString(), url.toStdString()}));
  }
  // At most one message for each check. After take() has removed the offer, nothing else may
  // remain.
  QVERIFY(queue.empty());
  // One request, whether or not there is an offer. The exact list holds for row after row only if
  // serve() starts a new record of requests.
  QCOMPARE(server_->requested_paths(), std::vector<std::string>{"/celvara/version.json"});
  QCOMPARE(server_->user_agents(), std::vector<std::string>{"Mozilla/5.0"});
}

// Each case goes through both entry points: newer_version reports the failure by throwing, and
// check_update_worker has to keep that exception to itself and leave the queue empty.
void UpdateCheckTest::check_failures_post_nothing() {
  struct Case {
    const char* label;
    json routes;
    bool trust_the_server;
  };
  const Case cases[] = {
      {"a list, not an object", {{"/celvara/version.json", server_->body("[1, 2]")}}, true},
      {"not JSON", {{"/celvara/version.json", server_->body("<html>hola</html>")}}, true},
      {"not UTF-8", {{"/celvara/version.json", server_->body("{\"version\": \"9\xff\"}")}}, true},
      {"an error status", {{"/celvara/version.json", {{"status", 500}}}}, true},
      {"no document", json::object(), true},
      // Certificate checks stay on: a server that the system does not trust is refused.
      {"untrusted certificate",
       {{"/celvara/version.json", server_->body(R"({"version": "9.0"})")}},
       false},
  };
  for (const Case& c : cases) {
    server_->serve(c.routes);
    desktop::UpdateOptions options;
    // In the untrusted case ca_file keeps its default. The document there announces 9.0, so an
    // offer would appear if the certificate were let through.
    if (c.trust_the_server) options.ca_file = server_->ca_file();
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             desktop::newer_version(server_->base_url(), options, "1.0.0"));
    desktop::UpdateQueue queue;
    std::atomic<bool> cancel{false};
    desktop::check_update_worker(server_->base_url(), options, "1.0.0", queue.poster(), cancel);
    QVERIFY2(queue.empty(), c.label);
  }
  // Nothing listens there.
  desktop::UpdateQueue queue;
  std::atomic<bool> cancel{false};
  // A refused connection is handled like a bad answer: the worker returns normally and posts
  // nothing.
  desktop::check_update_worker("https://127.0.0.1:1", {}, "1.0.0", queue.poster(), cancel);
  QVERIFY(queue.empty());
}

// Checks a signature against a file on disk. The cases vary the signature or the key and leave the
// file as it is, so each refusal comes from that one change.
void UpdateCheckTest::signature_check() {
  const std::string installer = panel_test::installer_bytes(5000);
  const QString file = dir_.filePath("instalador.deb");
  QFile out(file);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(installer.data(), static_cast<qint64>(installer.size()));
  // Closing writes out what QFile still buffers. Without it signature_problem could read a shorter
  // file and refuse even the good signature.
  out.close();
  const std::string good = signer_.sign(installer);
  std::string tampered_installer = installer;
  // Byte 4000 lies inside the 5000 bytes, and one changed bit is enough. Signing this copy gives a
  // well-formed signature by the right key, but for other content.
  tampered_installer[4000] ^= 1;
  std::string flipped = good;
  flipped[10] ^= 1;
  // A second signer with its own key pair: its public key must not accept what signer_ signed.
  const TestSigner stranger;
  struct Case {
    const char* label;
    std::string signature;
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"the maker's signature", good, signer_.public_key_hex(), true},
      {"one bit of the signature flipped", flipped, signer_.public_key_hex(), false},
      {"the signature of other bytes", signer_.sign(tampered_installer), signer_.public_key_hex(),
       false},
      {"short", good.substr(0, 63), signer_.public_key_hex(), false},
      {"long", good + "x", signer_.public_key_hex(), false},
      {"empty", "", signer_.public_key_hex(), false},
      {"someone else's key", good, stranger.public_key_hex(), false},
      {"a build without a key", good, "", false},
      {"a key that is not hex", good, std::string(64, 'z'), false},
  };
  for (const Case& c : cases) {
    // An empty text means that the signature holds; otherwise it tells what is wrong. The cases
    // check only whether there is a problem, not its wording.
    const std::string problem = desktop::signature_problem(file, c.signature, c.key);
    QVERIFY2(problem.empty() == c.valid, c.label);
  }
}

// Supplies main(). The .moc file is included after it because the Q_OBJECT class is defined in
// this .cpp and not in a header.
QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
