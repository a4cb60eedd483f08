#pragma once
// Typed reading of a decoded settings document for the server and the panel. The
// document stays plain JSON (unknown members round-trip untouched); this only reads it,
// with every default and every fallback written once here.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// One entry of a user's `folders` list. The web side numbers the shares by their place
// in that list, broken entries included, so a link keeps its number while the owner
// fixes another entry.
struct SharedFolder {
  std::size_t index = 0;
  std::string path;  // empty when the entry names no folder (not an object, no text, empty text)
  bool allow_uploads = false;  // only a JSON true allows

  bool operator==(const SharedFolder&) const = default;
};

// A web account: an object of the `users` list, or the top level of an old settings file.
class UserView {
 public:
  explicit UserView(const nlohmann::ordered_json& entry) : entry_(&entry) {}

  // The stored password when it is text; null otherwise. Empty text never signs in.
  const std::string* password() const;
  std::vector<SharedFolder> folders() const;

 private:
  const nlohmann::ordered_json* entry_;
};

// Borrows the document: it must outlive the view and the UserViews it gives.
class SettingsView {
 public:
  explicit SettingsView(const nlohmann::ordered_json& document) : document_(document) {}

  // Every account named exactly `name`: the `users` entries in their order, then the
  // single user of settings from before multi-user support, whose name must not be empty.
  std::vector<UserView> users_named(std::string_view name) const;
  // The first of users_named: the one whose folders a session of that name sees.
  std::optional<UserView> find_user(std::string_view name) const;
  // The shared folders of find_user(name); empty when there is no such user.
  std::vector<SharedFolder> shared_folders(std::string_view name) const;

  // External access is on unless the document says false.
  bool public_ip_enabled() const;

 private:
  const nlohmann::ordered_json& document_;
};

}  // namespace settings
