// Windows command lines from argument vectors, and the two netsh lines built with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/firewall.hpp"

namespace {

using platform::windows_command_line;

// Checks windows_command_line from two sides: a table of inputs with their exact command lines,
// and a round trip in which crt_arguments parses the built line and must return the arguments it
// was built from. The last test takes programs and arguments from the netsh command builders,
// compares them part by part, then joins them with windows_command_line and compares the whole
// line. Nothing is run here; strings alone are compared.
struct Case {
  const char* label;
  std::string program;
  std::vector<std::string> args;
  std::string expected;
};

TEST(WindowsCommandLine, Table) {
  const Case cases[] = {
      {"no arguments", "netsh", {}, "netsh"},
      {"plain words", "prog", {"a", "b-c", "/x:y"}, "prog a b-c /x:y"},
      {"blank", "prog", {"two words"}, R"(prog "two words")"},
      {"tab", "prog", {"a\tb"}, "prog \"a\tb\""},
      {"empty", "prog", {"", "x", ""}, R"(prog "" x "")"},
      {"inner quote", "prog", {R"(a"b)"}, R"(prog "a\"b")"},
      {"quoted word", "prog", {R"("q")"}, R"(prog "\"q\"")"},
      {"lone quote", "prog", {R"(")"}, R"(prog "\"")"},
      {"backslashes without quoting", "prog", {R"(C:\dir\)", R"(a\\b)"}, R"(prog C:\dir\ a\\b)"},
      {"trailing backslash when quoted", "prog", {R"(C:\my dir\)"}, R"(prog "C:\my dir\\")"},
      {"two trailing backslashes", "prog", {R"(a b\\)"}, R"(prog "a b\\\\")"},
      {"backslash before quote", "prog", {R"(a\"b)"}, R"(prog "a\\\"b")"},
      {"two backslashes before quote", "prog", {R"(x\\"y z)"}, R"(prog "x\\\\\"y z")"},
      {"inner backslashes stay single when quoted", "prog", {R"(a\b c)"}, R"(prog "a\b c")"},
      {"shell characters are plain text",
       "prog",
       {"$(x)", ";", "&&", "|", "%PATH%"},
       "prog $(x) ; && | %PATH%"},
      {"UTF-8 passes through", "prog", {"añoñ"}, "prog añoñ"},
      {"program with a blank", R"(C:\Program Files\x.exe)", {"a"}, R"("C:\Program Files\x.exe" a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_command_line(c.program, c.args), c.expected) << c.label;
  }
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// The C runtime's reading of the arguments after a plain program name, written from its
// documented rules: the independent side of a round trip.
std::vector<std::string> crt_arguments(const std::string& line) {
  std::vector<std::string> args;
  // The program name is taken to end at the first space, so this parser suits only names without
  // one, such as prog. No space means no arguments.
  std::size_t i = line.find(' ');
  if (i == std::string::npos) return args;
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes; inside them it is ordinary text.
    while (i < line.size() && (quoted || !blank(line[i]))) {
      std::size_t backslashes = 0;
      for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes stands for one, and an odd one left over makes
        // the quote literal. Three backslashes and a quote give 3 / 2 = 1 backslash and a quote
        // character; two and a quote give one backslash and switch quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // With no quote after them, backslashes are literal and none is halved.
        arg.append(backslashes, '\\');
        // The run of backslashes may have reached the end of the line or an unquoted blank, so
        // both are checked again before a character is taken.
        if (i < line.size() && (quoted || !blank(line[i]))) arg += line[i++];
      }
    }
    // Pushed even when nothing was collected: a bare pair of quotes is an empty argument and must
    // not vanish.
    args.push_back(arg);
  }
}

TEST(WindowsCommandLine, EveryShortArgumentReadsBackUnchanged) {
  // Every string of up to four characters over the ones that matter.
  const std::string alphabet = "a \t\"\\";
  std::vector<std::string> strings{""};
  // Each round extends just the strings of the previous length, which lie between start and end.
  // End is fixed before the inner loop because the vector grows inside it. Five characters give 1
  // + 5 + 25 + 125 + 625 = 781 strings.
  for (std::size_t start = 0, length = 0; length < 4; ++length) {
    const std::size_t end = strings.size();
    for (std::size_t s = start; s < end; ++s) {
      for (const char c : alphabet) strings.push_back(strings[s] + c);
    }
    start = end;
  }
  for (const std::string& s : strings) {
    // The string comes both before another argument and last: a badly closed quote would swallow
    // "next", and a trailing backslash is also tried at the end of the line.
    const std::vector<std::string> args{s, "next", s};
    EXPECT_EQ(crt_arguments(windows_command_line("prog", args)), args) << '[' << s << ']';
  }
}

TEST(NetshCommands, QueryAndAddForTwoPorts) {
  struct Port {
    int port;
    const char* query_line;
    const char* add_line;
  };
  // In the query the rule name holds a blank, so its whole argument is quoted. In the add line the
  // script after -Command is a single argument, so the quotes around the rule name inside it
  // appear with a backslash.
  const Port ports[] = {
      {8080, R"(netsh advfirewall firewall show rule "name=Celvara 8080")",
       R"(powershell -Command "Start-Process cmd -ArgumentList '/c netsh advfirewall firewall add rule name=\"Celvara 8080\" dir=in action=allow protocol=TCP localport=8080' -Verb RunAs")"},
      {443, R"(netsh advfirewall firewall show rule "name=Celvara 443")",
       R"(powershell -Command "Start-Process cmd -ArgumentList '/c netsh advfirewall firewall add rule name=\"Celvara 443\" dir=in action=allow protocol=TCP localport=443' -Verb RunAs")"},
  };
  for (const Port& p : ports) {
    SCOPED_TRACE(p.port);
    EXPECT_EQ(platform::firewall_rule_name(p.port), "Celvara " + std::to_string(p.port));

    const platform::Command query = platform::netsh_query_command(p.port);
    EXPECT_EQ(query.program, "netsh");
    EXPECT_EQ(query.args, (std::vector<std::string>{"advfirewall", "firewall", "show", "rule",
                                                    "name=Celvara " + std::to_string(p.port)}));
    EXPECT_EQ(windows_command_line(query.program, query.args), p.query_line);

    const platform::Command add = platform::netsh_add_command(p.port);
    EXPECT_EQ(add.program, "powershell");
    // Stops the test on a wrong count, because both elements are indexed below.
    ASSERT_EQ(add.args.size(), 2u);
    EXPECT_EQ(add.args[0], "-Command");
    EXPECT_EQ(windows_command_line(add.program, add.args), p.add_line);
  }
}

}  // namespace
