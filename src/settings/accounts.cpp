/*
 * Judges the user entries of a settings document whatever its shape. The lookups hand back
 * pointers into the caller's document, or null when a member is missing or has another type. Both
 * checks on the list go through account_problem, so they agree on what a usable entry is.
 */
#include "settings/accounts.hpp"

#include <string>

namespace settings {
namespace {

using Json = nlohmann::ordered_json;

const Json* text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

const Json* users_of(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  const auto found = settings.find("users");
  return found != settings.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

AccountProblem account_problem(const Json& user) {
  if (!user.is_object()) return AccountProblem::no_user;
  const Json* name = text_member(user, "username");
  // An empty name has no non-blank character either, so it lands here too. The name is tested
  // first: an entry lacking both reports blank_name.
  if (name == nullptr ||
      name->get_ref<const std::string&>().find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return AccountProblem::blank_name;
  }
  const Json* password = text_member(user, "password");
  if (password == nullptr || password->get_ref<const std::string&>().empty()) {
    return AccountProblem::empty_password;
  }
  return AccountProblem::none;
}

AccountProblem first_user_problem(const Json& settings) {
  const Json* users = users_of(settings);
  // front() on an empty array is undefined, so emptiness is ruled out first.
  if (users == nullptr || users->empty()) return AccountProblem::no_user;
  return account_problem(users->front());
}

bool anyone_can_sign_in(const Json& settings) {
  const Json* users = users_of(settings);
  if (users == nullptr) return false;
  for (const Json& user : *users) {
    if (account_problem(user) == AccountProblem::none) return true;
  }
  return false;
}

}  // namespace settings
