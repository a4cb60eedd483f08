// What bounds the security log: cut header text, counted repeats, a session's activity
// list, the file's cap shared by attempts and sessions, and the writer noticing when
// someone else cleared or replaced the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "sandbox.hpp"
#include "server/core/log_writer.hpp"
#include "server/core/security_log.hpp"

using nlohmann::ordered_json;
using server::AccessChange;
using server::ActivityChange;
using server::LogWriter;
using server::SecurityLog;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Clock value in whole seconds. Every record and clock here is set relative to it, so windows and
// ages do not depend on when the tests run.
constexpr std::int64_t NOW = 1750000000;

http::Request request_with(std::string user_agent) {
  http::Request req;
  req.method = "POST";
  req.headers = {{"user-agent", std::move(user_agent)}, {"accept-language", "es-ES"}};
  return req;
}

// The activity tests need only the id: log_activity finds the record to extend by comparing it
// with the record's "session_id".
server::Session session_with_id(const std::string& id) {
  return server::Session(nlohmann::json{{"logged_in", true}, {"session_id", id}});
}

// Builds a record as the log lays it out, for tests that feed the writer or the file directly.
// ordered_json keeps the keys in the order they are added here, and agent_bytes sets how much room
// the record takes.
ordered_json record(const std::string& ip, const std::string& outcome, std::int64_t when,
                    std::size_t agent_bytes = 0,
                    std::optional<std::string> session_id = std::nullopt) {
  ordered_json r = ordered_json::object();
  r["timestamp"] = server::log_timestamp(when);
  r["ip"] = ip;
  r["outcome"] = outcome;
  r["os"] = "Desconocido";
  r["browser"] = "Desconocido";
  r["language"] = "es-ES";
  r["raw_agent"] = std::string(agent_bytes, 'a');
  // Both branches are wrapped so that the conditional has one type. Without an id the key is still
  // present, holding null.
  r["session_id"] = session_id ? ordered_json(*session_id) : ordered_json(nullptr);
  r["activity"] = ordered_json::array();
  return r;
}

ordered_json parse_file(const std::filesystem::path& file) {
  return ordered_json::parse(read_text(file));
}

// The member order matters. The log is built last, from the path and the clock above it, and
// destroyed first, so the directory still exists while the log finishes. The clock lambda holds
// this, so a fixture must stay where it was built.
struct LogFixture {
  TempDir dir;
  std::filesystem::path file = dir / "security_log.json";
  std::atomic<double> now{static_cast<double>(NOW)};
  SecurityLog log{file, [this] { return now.load(); }};

  // Activity entries are queued, so the file may lag behind the calls until flush returns.
  ordered_json records() {
    log.flush();
    return parse_file(file);
  }
};

}  // namespace

TEST(LogBounds, StoredTextIsCutAtACharacterBoundaryWithTheCutMarked) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::string stored;
  };
  const std::string mark = server::CUT_MARK;
  // The limit counts UTF-8 bytes before the mark, so a cut text may end up longer than max by the
  // mark. In the euro case, "a" plus one three-byte sign makes 4 bytes and a second would reach 7,
  // past the limit of 5, so one sign stays. In the last case three Latin-1 bytes become 6 UTF-8
  // bytes, of which two whole characters fit into 4.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd" + mark},
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9" + mark},  // é ends at the limit
      {"abc\xC3\xA9", 4, "abc" + mark},         // é would straddle it
      {"a\xE2\x82\xAC\xE2\x82\xAC", 5, "a\xE2\x82\xAC" + mark},
      {"\xE9\xE9\xE9", 4, "\xC3\xA9\xC3\xA9" + mark},  // Latin-1 bytes count as UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(server::stored_text(c.bytes, c.max), c.stored) << c.bytes;
}

TEST(LogBounds, AHugeUserAgentIsStoredCutButClassifiedWhole) {
  LogFixture f;
  // The words that identify system and browser come after 60000 filler bytes, beyond the cut. They
  // can be recognised only if the header is classified before it is shortened.
  const std::string agent = std::string(60000, 'x') + " Windows Firefox/127.0";
  f.log.log_access("10.0.0.9", "Credenciales Incorrectas", request_with(agent), std::nullopt);
  const ordered_json r = f.records().at(0);
  EXPECT_EQ(r["raw_agent"], std::string(server::MAX_STORED_HEADER_BYTES, 'x') + server::CUT_MARK);
  EXPECT_EQ(r["os"], "Windows");
  EXPECT_EQ(r["browser"], "Firefox");
  f.log.log_activity(session_with_id("nadie"), "Descarga", std::string(9000, 'd'));
  // Room for the cut header plus 2000 bytes for the mark, the other fields and the indentation.
  EXPECT_LT(read_text(f.file).size(), 2000u + server::MAX_STORED_HEADER_BYTES);
}

TEST(LogBounds, RefusedAttemptsOfOneAddressAreCountedPastTheKeptOnes) {
  LogFixture f;
  f.log.log_access("192.168.1.5", "Acceso Exitoso", request_with("familia"), std::string("s1"));
  constexpr int FLOOD = 25;
  for (int i = 0; i < FLOOD; ++i) {
    // The last argument makes this attempt eligible for counting instead of storing.
    f.log.log_access("10.6.6.6", "Intento BLOQUEADO", request_with("ataque"), std::nullopt, true);
    // Runs for i = 0, 5, 10, 15 and 20. These five land between the others, so repeats have to be
    // matched by address and not by being neighbours in the list.
    if (i % 5 == 0)
      f.log.log_access("10.7.7.7", "Intento BLOQUEADO", request_with("otro"), std::nullopt, true);
  }
  // Not counted: a failure of another kind from the same address.
  f.log.log_access("10.6.6.6", "Credenciales Incorrectas", request_with("ataque"), std::nullopt);
  ordered_json records = f.records();

  int kept = 0, other = 0;
  std::uint64_t repeated = 0;
  for (const auto& r : records) {
    // Address and outcome must both match, because the last failure shares the address but has an
    // outcome of its own.
    if (r["ip"] == "10.6.6.6" && r["outcome"] == "Intento BLOQUEADO") {
      ++kept;
      if (r.contains("repeated")) repeated += r["repeated"].get<std::uint64_t>();
    }
    if (r["ip"] == "10.7.7.7") ++other;
  }
  EXPECT_EQ(kept, server::REPEATS_KEPT);
  // Nothing disappears: the kept records and the counted repeats together give the 25 attempts
  // made.
  EXPECT_EQ(repeated, static_cast<std::uint64_t>(FLOOD - server::REPEATS_KEPT));
  EXPECT_EQ(other, 5);
  EXPECT_EQ(records[0]["outcome"], "Credenciales Incorrectas");
  // The newest kept one holds the count, and it sits after the activity list.
  for (const auto& r : records) {
    // The list is newest first, so the first match is the newest kept record, and the break below
    // stops there.
    if (r["ip"] != "10.6.6.6" || r["outcome"] != "Intento BLOQUEADO") continue;
    ASSERT_TRUE(r.contains("repeated")) << r.dump();
    EXPECT_EQ(std::prev(r.end()).key(), "repeated");
    break;
  }
  // The sign-in came before the flood and is therefore the last record. It must still be there.
  EXPECT_EQ(records.back()["session_id"], "s1");

  // A new window gives the address records of its own again.
  f.now = static_cast<double>(NOW + server::REPEAT_WINDOW_SECONDS);
  // The clock stands exactly one window length after the first refusal, so this also pins the
  // boundary: at that second the old window is already over.
  f.log.log_access("10.6.6.6", "Intento BLOQUEADO", request_with("ataque"), std::nullopt, true);
  records = f.records();
  EXPECT_EQ(records[0]["ip"], "10.6.6.6");
  // The attempt is stored as a record and not added to the count of the previous window.
  EXPECT_FALSE(records[0].contains("repeated"));
}

TEST(LogBounds, ASessionKeepsItsFirstAndNewestEntriesAndCountsTheRest) {
  LogFixture f;
  f.log.log_access("192.168.1.5", "Acceso Exitoso", request_with("x"), std::string("s1"));
  constexpr std::size_t VIEWS = 5000;
  for (std::size_t i = 0; i < VIEWS; ++i)
    f.log.log_activity(session_with_id("s1"), "Visualización", "Archivo: " + std::to_string(i));
  const ordered_json r = f.records().at(0);
  const ordered_json& activity = r["activity"];
  ASSERT_EQ(activity.size(), server::MAX_ACTIVITY_ENTRIES);
  for (std::size_t i = 0; i < server::ACTIVITY_HEAD; ++i)
    ASSERT_EQ(activity[i]["details"], "Archivo: " + std::to_string(i));
  // Index of the oldest entry in the newest part. The loop below starts there for i =
  // ACTIVITY_HEAD and ends at entry 4999 for the last slot, so the tail has to be contiguous and
  // in order.
  const std::size_t first_newest = VIEWS - (server::MAX_ACTIVITY_ENTRIES - server::ACTIVITY_HEAD);
  for (std::size_t i = server::ACTIVITY_HEAD; i < activity.size(); ++i)
    ASSERT_EQ(activity[i]["details"],
              "Archivo: " + std::to_string(first_newest + i - server::ACTIVITY_HEAD));
  // The entries dropped between head and tail, so omitted plus stored is again 5000.
  EXPECT_EQ(r["activity_omitted"], VIEWS - server::MAX_ACTIVITY_ENTRIES);

  // Long details: the byte bound holds before the count does.
  f.log.log_access("192.168.1.6", "Acceso Exitoso", request_with("x"), std::string("s2"));
  for (int i = 0; i < 1000; ++i)
    f.log.log_activity(session_with_id("s2"), "Subida", std::string(5000, 'n'));
  // The s2 sign-in is the newest record, hence index 0. It is measured with the file's indentation
  // and ASCII escapes, and the extra 4096 bytes leave room for the fields around the list.
  const std::string text = f.records().at(0).dump(4, ' ', true);
  EXPECT_LE(text.size(), server::MAX_ACTIVITY_BYTES + 4096);
}

TEST(LogBounds, TheFileStaysUnderItsCapAndAFloodOfAttemptsLeavesTheSessions) {
  TempDir dir;
  const auto file = dir / "security_log.json";
  // Driving the writer directly leaves out the clock and the header handling of SecurityLog. Each
  // change carries its own time and finished record.
  LogWriter writer(file);
  // The family signed in first, then attempts from many addresses far past the cap.
  ordered_json family = record("192.168.1.5", "Acceso Exitoso", NOW, 200, "s1");
  writer.submit(AccessChange{family, NOW, "", false}, false);
  for (int i = 0; i < 20; ++i)
    writer.submit(ActivityChange{"s1",
                                 {{"time", "10:00:00"},
                                  {"action", "Descarga"},
                                  {"details", "Archivo: " + std::to_string(i)}}},
                  false);
  // With a 1000-byte agent and its other fields a record takes more than 1100 bytes, so this many
  // come to over three times the cap.
  const std::size_t flood = 3 * server::MAX_LOG_BYTES / 1100;
  for (std::size_t i = 0; i < flood; ++i) {
    writer.submit(
        AccessChange{record("10.1." + std::to_string(i % 250) + "." + std::to_string(i / 250),
                            "Credenciales Incorrectas", NOW, 1000),
                     NOW, "", false},
        false);
  }
  writer.flush();
  const std::string text = read_text(file);
  EXPECT_LE(text.size(), server::MAX_LOG_BYTES);
  // Trimming must not overshoot either: after such a flood the file should still be mostly full.
  EXPECT_GT(text.size(), server::MAX_LOG_BYTES * 3 / 4);
  const ordered_json records = ordered_json::parse(text);
  EXPECT_EQ(records.front()["ip"],
            "10.1." + std::to_string((flood - 1) % 250) + "." + std::to_string((flood - 1) / 250));
  // The oldest record of all outlives thousands of newer attempts, with its 20 entries intact.
  EXPECT_EQ(records.back()["session_id"], "s1");
  EXPECT_EQ(records.back()["activity"].size(), 20u);

  // Sessions flooding the file in turn leave the attempts their half.
  for (int s = 0; s < 40; ++s) {
    const std::string id = "flood-" + std::to_string(s);
    writer.submit(
        AccessChange{record("192.168.1.9", "Acceso Exitoso", NOW, 10, id), NOW, "", false}, false);
    // 2000 entries of 200 bytes for each of 40 sessions make 16 MB of details before any trimming.
    for (int i = 0; i < 2000; ++i)
      writer.submit(ActivityChange{id,
                                   {{"time", "10:00:00"},
                                    {"action", "Visualización"},
                                    {"details", std::string(200, 'v')}}},
                    false);
    writer.flush();
  }
  const ordered_json after = parse_file(file);
  std::size_t attempt_bytes = 0;
  for (const auto& r : after)
    if (r["outcome"] != "Acceso Exitoso") attempt_bytes += r.dump(4, ' ', true).size();
  EXPECT_LE(read_text(file).size(), server::MAX_LOG_BYTES);
  // Records are dumped one by one here, without the indentation and commas the list adds, so the
  // bound lies somewhat below the half.
  EXPECT_GT(attempt_bytes, server::MAX_LOG_BYTES * 2 / 5);
}

TEST(LogBounds, AnOversizedFileFromBeforeIsTakenUpToTheCapNewestFirst) {
  TempDir dir;
  const auto file = dir / "security_log.json";
  ordered_json old = ordered_json::array();
  const std::size_t many = 3 * server::MAX_LOG_BYTES / 1100;
  for (std::size_t i = 0; i < many; ++i)
    old.push_back(record("10.2.0." + std::to_string(i), "Intento BLOQUEADO", NOW - 60, 1000));
  // One record of the old kind with a huge activity list.
  ordered_json session = record("192.168.1.5", "Acceso Exitoso", NOW - 30, 0, "s1");
  for (int i = 0; i < 50000; ++i)
    session["activity"].push_back(
        {{"time", "10:00:00"}, {"action", "Visualización"}, {"details", "Archivo: a.jpg"}});
  // The session is newer than the attempts (30 seconds old against 60), so it goes in front to
  // keep the file newest first.
  old.insert(old.begin(), session);
  write_text(file, old.dump(4, ' ', true));
  {
    LogWriter writer(file);
    // The oversized content is brought under the cap as part of writing this new record.
    writer.submit(AccessChange{record("10.3.3.3", "Credenciales Incorrectas", NOW), NOW, "", false},
                  true);
    writer.flush();
  }
  const std::string text = read_text(file);
  EXPECT_LE(text.size(), server::MAX_LOG_BYTES);
  const ordered_json records = ordered_json::parse(text);
  EXPECT_EQ(records[0]["ip"], "10.3.3.3");
  EXPECT_EQ(records[1]["session_id"], "s1");
  EXPECT_EQ(records[1]["activity"].size(), server::MAX_ACTIVITY_ENTRIES);
  EXPECT_EQ(records[1]["activity_omitted"], 50000 - server::MAX_ACTIVITY_ENTRIES);
  // The old attempts share one timestamp, so their place in the list decides: the one nearest the
  // front counts as newest and survives.
  EXPECT_EQ(records[2]["ip"], "10.2.0.0");
}

TEST(LogBounds, RewritesKeepTheLayoutOfWhateverTheFileHeld) {
  LogFixture f;
  const ordered_json old = ordered_json::parse(R"([
      {"timestamp": "no es una fecha", "activity": [{"time": "x", "extra": {"a": [1, {}, []]}}, 7],
       "after": {"nested": {"deep": ["ñ", "\ud83d\ude00"]}}, "empty": {}, "list": []},
      {},
      [],
      [1, [2, {"b": null}]],
      "texto",
      3.5,
      {"session_id": "s1", "activity": null, "x": true}
  ])");
  // Written with two spaces and raw UTF-8, so the rewrite has to change both indentation and
  // escapes while keeping every value and key order.
  write_text(f.file, old.dump(2));
  f.log.log_access("127.0.0.1", "Credenciales Incorrectas", request_with("x"), std::nullopt);
  f.log.log_activity(session_with_id("s1"), "Descarga", "Archivo: \xC3\xB1.txt");
  f.log.flush();
  ordered_json expected = old;
  // Element 6 is the s1 record. Its null activity is replaced by a list with the new entry, and
  // "x" only holds the place of the time.
  expected[6]["activity"] = ordered_json::array(
      {{{"time", "x"}, {"action", "Descarga"}, {"details", "Archivo: \xC3\xB1.txt"}}});
  ordered_json written = parse_file(f.file);
  // The sign-in failure goes on top and is taken from the file as it is. This moves the s1 record
  // from index 6 to 7.
  expected.insert(expected.begin(), written[0]);
  expected[7]["activity"][0]["time"] = written[7]["activity"][0]["time"];
  EXPECT_EQ(read_text(f.file), expected.dump(4, ' ', true));
}

TEST(LogBounds, TheWriterNoticesTheFileClearedOrReplacedFromOutside) {
  struct Case {
    const char* name;
    std::optional<std::string> outside;  // nullopt: deleted
    bool same_size;                      // replaced by as many bytes, another time
    bool left_alone;                     // not a list: not ours to write
  };
  // It reuses the id s1, so a later entry has a record to join, and the ip "panel" shows that the
  // record came from outside.
  const std::string other = R"([{"ip": "panel", "session_id": "s1", "activity": []}])";
  const Case cases[] = {
      {"deleted", std::nullopt, false, false},
      {"replaced", other, false, false},
      {"replaced, same size", other, true, false},
      {"damaged", std::string("{roto"), false, true},
  };
  for (const Case& c : cases) {
    LogFixture f;
    f.log.log_access("10.0.0.1", "Acceso Exitoso", request_with("x"), std::string("s1"));
    f.log.log_activity(session_with_id("s1"), "Descarga", "Archivo: antes");
    f.log.flush();
    const std::string before = read_text(f.file);
    std::string outside;
    if (c.outside) {
      outside = *c.outside;
      // Trailing spaces are legal after a JSON document, so the padding changes the size but not
      // the content.
      if (c.same_size) outside.resize(before.size(), ' ');
      const auto stamp = std::filesystem::last_write_time(f.file);
      write_text(f.file, outside);
      // With equal sizes only the modification time can reveal the change. It is moved explicitly
      // because a quick rewrite may get the same timestamp on a coarse file clock.
      if (c.same_size) std::filesystem::last_write_time(f.file, stamp + std::chrono::seconds(5));
    } else {
      std::filesystem::remove(f.file);
    }
    // The writer has to look at the file again here and not build on the records it wrote before.
    f.log.log_activity(session_with_id("s1"), "Descarga", "Archivo: despues");
    f.log.flush();
    if (!c.outside) {
      // The s1 record went away with the file, so the entry has nothing to join and must not bring
      // the file back.
      EXPECT_FALSE(std::filesystem::exists(f.file)) << c.name << ": activity without its record";
    } else {
      const std::string now = read_text(f.file);
      if (c.left_alone) {
        EXPECT_EQ(now, outside) << c.name;
      } else {
        const ordered_json records = ordered_json::parse(now);
        ASSERT_EQ(records.size(), 1u) << c.name << now;
        EXPECT_EQ(records[0]["ip"], "panel") << c.name;
        // Exactly one entry: "antes" belonged to the replaced content and must not return from
        // memory.
        ASSERT_EQ(records[0]["activity"].size(), 1u) << c.name;
        EXPECT_EQ(records[0]["activity"][0]["details"], "Archivo: despues") << c.name;
      }
    }
    f.log.log_access("10.0.0.2", "Credenciales Incorrectas", request_with("x"), std::nullopt);
    if (c.left_alone) {
      EXPECT_EQ(read_text(f.file), outside) << c.name;
    } else {
      const ordered_json records = parse_file(f.file);
      // The replaced file holds the outside record plus this one. A deleted file is started afresh
      // with this one alone.
      EXPECT_EQ(records.size(), c.outside ? 2u : 1u) << c.name;
      EXPECT_EQ(records[0]["ip"], "10.0.0.2") << c.name;
    }
  }
}
