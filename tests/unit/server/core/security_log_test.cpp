// security_log.json: the client classes, the file's exact layout, retention, damaged
// files left alone, and no entry lost when many requests log at once.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "process_state.hpp"
#include "sandbox.hpp"
#include "server/core/client_profile.hpp"
#include "server/core/security_log.hpp"

using nlohmann::ordered_json;
using server::SecurityLog;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

constexpr std::int64_t NOW = 1750000000;  // a June afternoon, far from any clock change

// The local time as the C library gives it, written out independently of the log code.
std::string local_text(std::int64_t when, const char* format) {
  // Conversion through the process's local time zone, as the log's stamps are local too. The
  // longest format used here yields 19 characters, well within the buffer.
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

http::Request request_with(std::string user_agent, std::string accept_language = "es-ES") {
  http::Request req;
  req.method = "POST";
  req.headers = {{"user-agent", std::move(user_agent)},
                 {"accept-language", std::move(accept_language)}};
  return req;
}

// Members are destroyed in reverse order, so the log ends before the directory it writes to is
// removed. The clock is atomic because threads that log at the same time may read it.
struct LogFixture {
  TempDir dir;
  std::filesystem::path file = dir / "security_log.json";
  std::atomic<double> now{static_cast<double>(NOW)};
  SecurityLog log{file, [this] { return now.load(); }};

  // Flushing first is what makes queued activity visible. The parse doubles as a check, since it
  // throws on a file that is not valid JSON.
  ordered_json records() {
    log.flush();
    return ordered_json::parse(read_text(file));
  }
};

// Activity is matched to its record by this id alone. A session whose id is missing or is not text
// matches nothing.
server::Session session_with_id(const std::string& id) {
  return server::Session(nlohmann::json{{"logged_in", true}, {"session_id", id}});
}

}  // namespace

TEST(UserAgent, ClassifiesSystemAndBrowserInTheTablesOrder) {
  struct Case {
    const char* agent;
    const char* os;
    const char* browser;
  };
  // Many agents name several systems or browsers, so the first match decides. Android agents also
  // say Linux, iPhones say Mac OS X, and Edge says Chrome and Safari as well. Chrome counts only
  // when Safari is named too, which is why "Chrome/126.0 without the other one" stays unknown.
  const Case cases[] = {
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0 Mobile Safari/537.36",
       "Android", "Chrome"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
       "iOS", "Safari"},
      {"Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) Safari/604.1", "iOS", "Safari"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0 Safari/537.36 Edg/126.0",
       "Windows", "Edge"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:127.0) Gecko/20100101 Firefox/127.0", "Linux",
       "Firefox"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Version/17.5 "
       "Safari/605.1.15",
       "macOS", "Safari"},
      // Chrome and Safari besides OPR/ count as Chrome: that test comes first.
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/126.0 Safari/537.36 OPR/111.0", "Windows", "Chrome"},
      {"Opera/9.80 (Windows NT 6.1) Presto/2.12 Version/12.16", "Windows", "Opera"},
      {"Mozilla/5.0 OPR/111.0", "Desconocido", "Opera"},
      {"Chrome/126.0 without the other one", "Desconocido", "Desconocido"},
      {"windows linux firefox chrome safari", "Desconocido", "Desconocido"},  // case-sensitive
      {"curl/8.5.0", "Desconocido", "Desconocido"},
      {"", "Desconocido", "Desconocido"},
  };
  for (const Case& c : cases) {
    auto [os, browser] = server::parse_user_agent(c.agent);
    EXPECT_EQ(os, c.os) << c.agent;
    EXPECT_EQ(browser, c.browser) << c.agent;
  }
}

TEST(AcceptLanguage, PicksTheHighestQualityAsWritten) {
  struct Case {
    std::optional<std::string> header;
    const char* language;
  };
  // An entry without q counts as quality 1, so "en;q=-1, ca" gives "ca". An entry with an unusable
  // quality is dropped by itself and the rest still compete: in "es-ES;q=1.5, en;q=0.2" the first
  // is out of range and "en" wins with 0.2. Quality 0 means not wanted, so such an entry is not
  // chosen even when it stands alone.
  const Case cases[] = {
      {std::nullopt, "Desconocido"},
      {"", "Desconocido"},
      {"es-ES,es;q=0.9,en;q=0.8", "es-ES"},
      {"en;q=0.5, fr;q=0.9, de;q=0.7", "fr"},
      {"en-GB, fr", "en-GB"},  // equals: the earliest
      {"de;q=0.8, fr;q=0.8", "de"},
      {"  en-US  ; q=0.7 , pt-BR;Q=0.6", "en-US"},
      {"es-419", "es-419"},
      {"zh-Hant-TW;q=0.3", "zh-Hant-TW"},
      {"*", "*"},
      {"*, en;q=0.1", "en"},  // the wildcard only when nothing is named
      {"*;q=0", "Desconocido"},
      {"en;q=0", "Desconocido"},
      {"es-ES;q=1.5", "Desconocido"},  // no quality is above 1
      {"es-ES;q=1.5, en;q=0.2", "en"},
      {"de;q=abc, en;q=0.3", "en"},
      {"it;q=, en;q=0.3", "en"},
      {"en;q=-1, ca", "ca"},
      {",,;,", "Desconocido"},
      {"<script>alert(1)</script>, nl;q=0.1", "nl"},
      {"verylongsubtag-en", "Desconocido"},
      {std::string(60000, 'a'), "Desconocido"},
  };
  for (const Case& c : cases) {
    // A null pointer stands for a request without the header, which is a different input from an
    // empty header although both give the same answer.
    const std::string* header = c.header ? &*c.header : nullptr;
    // The message shows at most 60 bytes, so the 60000-byte case cannot flood the output.
    EXPECT_EQ(server::preferred_language(header), c.language)
        << (c.header ? c.header->substr(0, 60) : "(absent)");
  }
}

TEST(LogTimestamp, ReadsOnlyRealDatesInTheExactFormat) {
  struct Case {
    const char* text;
    bool readable;
  };
  // The pairs sit on either side of a rule: 29 February exists in 2024 but not in 2023, April has
  // no 31st, and hour 24 and minute 60 are out of range. One-digit months, a "T" separator and a
  // trailing space show that nothing is tolerated around the format.
  const Case cases[] = {
      {"2025-06-15 10:20:30", true},  {"2024-02-29 00:00:00", true},
      {"2023-02-29 00:00:00", false}, {"2025-04-31 12:00:00", false},
      {"2025-13-01 12:00:00", false}, {"2025-06-15 24:00:00", false},
      {"2025-06-15 10:60:00", false}, {"2025-6-15 10:20:30", false},
      {"2025-06-15T10:20:30", false}, {"2025-06-15 10:20:30 ", false},
      {"ayer por la tarde", false},   {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(server::parse_log_timestamp(c.text).has_value(), c.readable) << c.text;
  // Formatting and parsing must be exact inverses, down to the second. That can be demanded of NOW
  // because its local time is not repeated by a clock change.
  EXPECT_EQ(server::parse_log_timestamp(server::log_timestamp(NOW)), NOW);
}

TEST(SecurityLogFile, IsPureAsciiWithFourSpacesAndNoFinalLineBreak) {
  LogFixture f;
  // A non-BMP character in the User-Agent becomes a surrogate pair.
  f.log.log_access("192.168.1.20", "Cuenta BLOQUEADA (Múltiples fallos)",
                   request_with("Mozilla/5.0 (X11; Linux x86_64) Firefox/127.0 \xF0\x9F\x98\x80"),
                   std::nullopt);
  const std::string first_stamp = local_text(NOW, "%Y-%m-%d %H:%M:%S");
  // Spelled out as text instead of being built with the JSON library, so key order, spacing and
  // escapes are compared byte by byte.
  const std::string first_record =
      "    {\n"
      "        \"timestamp\": \"" +
      first_stamp +
      "\",\n"
      "        \"ip\": \"192.168.1.20\",\n"
      "        \"outcome\": \"Cuenta BLOQUEADA (M\\u00faltiples fallos)\",\n"
      "        \"os\": \"Linux\",\n"
      "        \"browser\": \"Firefox\",\n"
      "        \"language\": \"es-ES\",\n"
      "        \"raw_agent\": \"Mozilla/5.0 (X11; Linux x86_64) Firefox/127.0 \\ud83d\\ude00\",\n"
      "        \"session_id\": null,\n"
      "        \"activity\": []\n"
      "    }";
  // No flush is needed, because log_access returns only after its record is in the file.
  EXPECT_EQ(read_text(f.file), "[\n" + first_record + "\n]");

  // A sign-in on top, with an activity entry under it: newest first, nested indentation.
  f.now = static_cast<double>(NOW + 61) + 0.75;
  // The clock now reads NOW + 61.75 and the expected stamps use NOW + 61, so fractions are dropped
  // and not rounded. This request has no headers at all, which must give unknown classes and an
  // empty raw_agent.
  http::Request none;
  f.log.log_access("10.0.0.7", "Acceso Exitoso", none, "6f1c2a3b-0000-4000-8000-00000000abcd");
  f.log.log_activity(session_with_id("6f1c2a3b-0000-4000-8000-00000000abcd"), "Descarga Múltiple",
                     "Descarga en lote de 2 elementos");
  const std::string second_record =
      "    {\n"
      "        \"timestamp\": \"" +
      local_text(NOW + 61, "%Y-%m-%d %H:%M:%S") +
      "\",\n"
      "        \"ip\": \"10.0.0.7\",\n"
      "        \"outcome\": \"Acceso Exitoso\",\n"
      "        \"os\": \"Desconocido\",\n"
      "        \"browser\": \"Desconocido\",\n"
      "        \"language\": \"Desconocido\",\n"
      "        \"raw_agent\": \"\",\n"
      "        \"session_id\": \"6f1c2a3b-0000-4000-8000-00000000abcd\",\n"
      "        \"activity\": [\n"
      "            {\n"
      "                \"time\": \"" +
      local_text(NOW + 61, "%H:%M:%S") +
      "\",\n"
      "                \"action\": \"Descarga M\\u00faltiple\",\n"
      "                \"details\": \"Descarga en lote de 2 elementos\"\n"
      "            }\n"
      "        ]\n"
      "    }";
  // Unlike the sign-in, the activity entry is only queued when its call returns.
  f.log.flush();
  EXPECT_EQ(read_text(f.file), "[\n" + second_record + ",\n" + first_record + "\n]");
}

TEST(SecurityLogFile, KeepsHeaderBytesThatAreNotUtf8AsTheirLatin1Characters) {
  LogFixture f;
  f.log.log_access("127.0.0.1", "Credenciales Incorrectas", request_with("Caf\xE9 \xFF"),
                   std::nullopt);
  EXPECT_NE(read_text(f.file).find("\"raw_agent\": \"Caf\\u00e9 \\u00ff\""), std::string::npos)
      << read_text(f.file);
}

TEST(SecurityLogRetention, KeepsExactlyThirtyDaysAndWhatCannotBeDated) {
  LogFixture f;
  // 2592000 is 30 times 86400 seconds. The first record is exactly that old and stays, the second
  // is one second older and goes. A future date, an unreadable or missing one, a number and a bare
  // string give no age to judge by, so they stay too.
  const ordered_json old_records = ordered_json::parse(R"([
      {"timestamp": ")" + server::log_timestamp(NOW - 2592000) +
                                                       R"(", "ip": "a", "outcome": "kept"},
      {"timestamp": ")" + server::log_timestamp(NOW - 2592001) +
                                                       R"(", "ip": "b", "outcome": "dropped"},
      {"timestamp": ")" + server::log_timestamp(NOW + 3600) +
                                                       R"(", "ip": "c", "outcome": "future"},
      {"timestamp": "no es una fecha", "ip": "d", "activity": [{"time": "x"}]},
      {"ip": "e", "session_id": "sin-fecha"},
      {"timestamp": 12345, "ip": "f"},
      "not even a record"
  ])");
  write_text(f.file, old_records.dump(4));
  // A fraction of a second past the boundary still counts as the same second.
  f.now = static_cast<double>(NOW) + 0.9;
  // Old records are dropped when a new one is written. Counting the fraction would make the first
  // record 2592000.9 seconds old and lose it.
  f.log.log_access("127.0.0.1", "Credenciales Incorrectas", request_with("x"), std::nullopt);

  ordered_json expected = ordered_json::array();
  // All the old elements but index 1, which is the one past the limit.
  for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u}) expected.push_back(old_records[i]);
  ordered_json records = f.records();
  ASSERT_EQ(records.size(), 7u) << records.dump(2);
  EXPECT_EQ(records[0]["ip"], "127.0.0.1");
  // With the new record taken off, the remaining six must equal the old ones in content and order.
  records.erase(0);
  EXPECT_EQ(records, expected);
}

TEST(SecurityLogDamage, LeavesAFileItCannotReadByteForByte) {
  // Each text fails in its own way: cut short, the wrong top-level type, empty, bytes that are not
  // UTF-8, or extra text after a valid list. Even the last is left alone, although its list could
  // be read.
  const std::string damaged[] = {
      "[{\"timestamp\": \"2025-06-15 10:20:30\",",  // cut off
      "{\"timestamp\": \"2025-06-15 10:20:30\"}",   // an object, not a list
      "null",
      "",
      "[\"\xFF\xFE\"]",  // not UTF-8
      "[] trailing",
  };
  for (const std::string& content : damaged) {
    LogFixture f;
    write_text(f.file, content);
    f.log.log_access("127.0.0.1", "Credenciales Incorrectas", request_with("x"), std::nullopt);
    // Both kinds of change are tried, as either one could rewrite the file.
    f.log.log_activity(session_with_id("s"), "Descarga", "Archivo: a.txt");
    f.log.flush();
    EXPECT_EQ(read_text(f.file), content);
    EXPECT_EQ(testing_support::names_in(f.dir.path()).size(), 1u) << "a temporary file was left";
  }
}

TEST(SecurityLogDamage, AFailedWriteLeavesTheOldFileWhole) {
  LogFixture f;
  f.log.log_access("127.0.0.1", "Credenciales Incorrectas", request_with("x"), std::nullopt);
  const std::string before = read_text(f.file);
  {
    // The file may grow by ten bytes at most, while a further record needs far more, so the
    // rewrite cannot complete. The braces end this object's life before the file is read back.
    testing_support::FileSizeLimit full_disk(before.size() + 10);
    f.log.log_access("127.0.0.2", "Credenciales Incorrectas", request_with(std::string(4096, 'y')),
                     std::nullopt);
  }
  // Had the file been rewritten in place, it would now be truncated. Equal bytes show that the
  // failed attempt never touched it.
  EXPECT_EQ(read_text(f.file), before);
  EXPECT_EQ(testing_support::names_in(f.dir.path()).size(), 1u);
}

TEST(SecurityLogActivity, JoinsTheNewestRecordOfTheSession) {
  LogFixture f;
  // Two records share the id s1. The list is newest first, so the one at index 0 must be chosen,
  // and it has no activity list yet.
  write_text(f.file, R"([
      {"ip": "new", "session_id": "s1"},
      {"ip": "other", "session_id": "s2", "activity": []},
      {"ip": "old", "session_id": "s1", "activity": []}
  ])");
  f.log.log_activity(session_with_id("s1"), "Visualización", "Archivo: foto.jpg");
  f.log.log_activity(session_with_id("s1"), "Subida", "Archivos subidos: a, b a 0/Fotos");
  ordered_json records = f.records();
  ASSERT_EQ(records[0]["activity"].size(), 2u) << records.dump(2);  // created where missing
  EXPECT_EQ(records[0]["activity"][0]["action"], "Visualización");
  EXPECT_EQ(records[0]["activity"][1]["details"], "Archivos subidos: a, b a 0/Fotos");
  // The time of an entry comes from the log's clock, not from the system's.
  EXPECT_EQ(records[0]["activity"][0]["time"], local_text(NOW, "%H:%M:%S"));
  EXPECT_TRUE(records[1]["activity"].empty());
  EXPECT_TRUE(records[2]["activity"].empty());
}

TEST(SecurityLogActivity, DropsWhatHasNoRecordToJoin) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    server::Session session;
  };
  // Compact JSON, unlike the log's own layout, so even a rewrite that changed no value would show
  // up in the byte comparison.
  const std::string with_record = R"([{"ip": "a", "session_id": "s1", "activity": []}])";
  const std::string odd_activity = R"([{"ip": "a", "session_id": "s1", "activity": "texto"}])";
  Case cases[] = {
      {"no file", std::nullopt, session_with_id("s1")},
      {"session without id", with_record, server::Session(nlohmann::json{{"logged_in", true}})},
      {"id that is not text", with_record, server::Session(nlohmann::json{{"session_id", 7}})},
      {"unknown session", with_record, session_with_id("s9")},
      {"activity that is not a list", odd_activity, session_with_id("s1")},
  };
  for (Case& c : cases) {
    LogFixture f;
    if (c.content) write_text(f.file, *c.content);
    f.log.log_activity(c.session, "Descarga", "Archivo: a.txt");
    // Without this the checks could pass merely because the writer had not reached the entry yet.
    f.log.flush();
    // Activity alone must not create the file: it exists afterwards only if the case put it there.
    EXPECT_EQ(std::filesystem::exists(f.file), c.content.has_value()) << c.name;
    if (c.content) {
      EXPECT_EQ(read_text(f.file), *c.content) << c.name;
    }
  }
}

TEST(SecurityLogConcurrency, TwoHundredActionsAtOnceLoseNothing) {
  LogFixture f;
  f.log.log_access("127.0.0.1", "Acceso Exitoso", request_with("x"), std::string("s1"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 200; ++i) {
    threads.emplace_back([&f, i] {
      // Even numbers add 100 entries to the one signed-in session while odd numbers add 100 new
      // records, so both kinds of change compete for the same file.
      if (i % 2 == 0) {
        f.log.log_activity(session_with_id("s1"), "Descarga", "Archivo: " + std::to_string(i));
      } else {
        f.log.log_access("10.0.0." + std::to_string(i), "Credenciales Incorrectas",
                         request_with("x"), std::nullopt);
      }
    });
  }
  for (auto& t : threads) t.join();

  ordered_json records = f.records();  // throws if the file is not valid JSON
  // The sign-in plus the 100 failed attempts.
  ASSERT_EQ(records.size(), 101u);
  // Attempts go on top whatever order the threads run in, so the sign-in made before them is the
  // last record.
  const ordered_json& signed_in = records.back();
  ASSERT_EQ(signed_in["session_id"], "s1");
  // The order among threads is not fixed, so only the distinct texts are counted. A lost entry
  // would leave fewer than 100.
  std::set<std::string> details;
  for (const auto& entry : signed_in["activity"]) details.insert(entry["details"]);
  EXPECT_EQ(details.size(), 100u);
}

// Activity is written behind the answers; nothing queued may be lost or reordered.
TEST(SecurityLogWriter, QueuedEntriesReachTheFileInOrderBeforeTheNextSignInAndAtExit) {
  TempDir dir;
  const auto file = dir / "security_log.json";
  {
    // Built in a scope of its own and not through LogFixture, because the log must be destroyed
    // while the directory and its file remain to be read.
    SecurityLog log{file, [] { return static_cast<double>(NOW); }};
    log.log_access("127.0.0.1", "Acceso Exitoso", request_with("x"), std::string("s1"));
    for (int i = 0; i < 50; ++i)
      log.log_activity(session_with_id("s1"), "Descarga", "Archivo: " + std::to_string(i));
    // A sign-in returns once its record is written, and it was queued after the entries.
    log.log_access("127.0.0.2", "Credenciales Incorrectas", request_with("x"), std::nullopt);
    // Read without a flush on purpose: the 50 entries have to be in the file simply because the
    // sign-in queued behind them has returned.
    ordered_json records = ordered_json::parse(read_text(file));
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[1]["activity"].size(), 50u);
    // One thread queued these, so here the exact order can be demanded as well.
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(records[1]["activity"][i]["details"], "Archivo: " + std::to_string(i));

    log.log_activity(session_with_id("s1"), "Visualización", "Archivo: último");
  }  // the log goes away with an entry still queued
  // Destroying the log has to write out what is still queued, so the last entry must be here
  // although nothing flushed it.
  ordered_json records = ordered_json::parse(read_text(file));
  EXPECT_EQ(records[1]["activity"].back()["details"], "Archivo: último");
}
