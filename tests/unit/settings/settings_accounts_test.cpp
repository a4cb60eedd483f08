// Whether the settings hold a web account that the sign-in can ever accept.
#include <gtest/gtest.h>

#include "settings/accounts.hpp"

namespace {

using nlohmann::ordered_json;
using settings::AccountProblem;

// The two expectations are independent. `first_user` judges entry 0 alone, while `anyone` is true
// as soon as one entry in the list is usable, so a row can expect a problem and true together.
struct Case {
  const char* name;
  const char* settings;  // JSON text
  AccountProblem first_user;
  bool anyone;
};

// A missing or non-text member counts the same as an empty one. The name is judged before the
// password: the row whose first user has both empty expects blank_name. An entry that is not an
// object gives no_user, yet the entries after it still count for `anyone`.
const Case CASES[] = {
    {"usable", R"({"users":[{"username":"ana","password":"x"}]})", AccountProblem::none, true},
    {"empty password", R"({"users":[{"username":"ana","password":""}]})",
     AccountProblem::empty_password, false},
    {"no password member", R"({"users":[{"username":"ana"}]})", AccountProblem::empty_password,
     false},
    {"password not text", R"({"users":[{"username":"ana","password":12}]})",
     AccountProblem::empty_password, false},
    {"empty name", R"({"users":[{"username":"","password":"x"}]})", AccountProblem::blank_name,
     false},
    {"blank name", R"({"users":[{"username":" \t\n ","password":"x"}]})",
     AccountProblem::blank_name, false},
    {"name not text", R"({"users":[{"username":null,"password":"x"}]})", AccountProblem::blank_name,
     false},
    {"a name with blanks inside is a name", R"({"users":[{"username":" a b ","password":"x"}]})",
     AccountProblem::none, true},
    {"no users", R"({"users":[]})", AccountProblem::no_user, false},
    {"users not a list", R"({"users":{"username":"ana","password":"x"}})", AccountProblem::no_user,
     false},
    {"no users member", R"({"port":8080})", AccountProblem::no_user, false},
    {"first entry not an object", R"({"users":["ana",{"username":"luis","password":"x"}]})",
     AccountProblem::no_user, true},
    {"second user can",
     R"({"users":[{"username":"","password":""},{"username":"luis","password":"x"}]})",
     AccountProblem::blank_name, true},
    {"not an object", R"([1,2])", AccountProblem::no_user, false},
};

TEST(SettingsAccounts, TellsWhetherAnyoneCanSignIn) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // Parsing throws on malformed text, so each row must be valid JSON, even those whose shape is
    // wrong for settings.
    const auto document = ordered_json::parse(c.settings);
    EXPECT_EQ(settings::first_user_problem(document), c.first_user);
    EXPECT_EQ(settings::anyone_can_sign_in(document), c.anyone);
  }
}

}  // namespace
