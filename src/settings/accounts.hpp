#pragma once
// Whether the settings hold a web account that the sign-in can ever accept, so the
// panel never starts a server nobody can enter.
#include <nlohmann/json.hpp>

namespace settings {

enum class AccountProblem { none, no_user, blank_name, empty_password };

// What keeps this user entry from ever signing in: the sign-in refuses an empty
// password, and nobody types a name made only of blanks.
AccountProblem account_problem(const nlohmann::ordered_json& user);

// The first user entry's problem (the account the wizard edits); no_user when there is none.
AccountProblem first_user_problem(const nlohmann::ordered_json& settings);

// Whether at least one user entry can sign in.
bool anyone_can_sign_in(const nlohmann::ordered_json& settings);

}  // namespace settings
