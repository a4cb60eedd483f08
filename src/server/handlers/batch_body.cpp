#include "server/handlers/batch_body.hpp"

#include <nlohmann/json.hpp>

namespace server::batch_download {

namespace {

using Json = nlohmann::json;
using Verdict = BatchBody::Verdict;

// Keeps only the texts of the list under the top-level "paths"; everything else is
// looked at and dropped. Returning false ends the parse at once.
class Reader : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(BatchBody& out) : out_(out) {}

  // What "paths" held, as far as the reply goes.
  enum class Paths { absent, empty, list, other };
  Paths paths = Paths::absent;
  bool refused = false;  // a limit ended the parse: out_.verdict says which

  bool null() override { return scalar(true); }
  bool boolean(bool value) override { return scalar(!value); }
  bool number_integer(number_integer_t value) override { return scalar(value == 0); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value == 0); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value == 0); }
  bool string(string_t& value) override {
    if (!element()) return false;
    if (!in_list()) return scalar(value.empty(), /*counted=*/true);
    out_.paths.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return scalar(false); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (!element()) return false;
    if (depth_ == 1) {
      value_is_paths_ = name == "paths";
    } else if (depth_ == 2 && paths_object_) {
      paths = Paths::other;  // an object with members is not a list
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_list() const { return depth_ == 2 && paths_list_; }

  bool element() {
    if (++elements_ > MAX_ELEMENTS) return refuse(Verdict::too_many);
    if (in_list() && ++out_.items > MAX_PATHS) return refuse(Verdict::too_many);
    return true;
  }

  bool refuse(Verdict verdict) {
    refused = true;
    out_.verdict = verdict;
    return false;
  }

  // A value that is no container; empty is what counts as nothing selected.
  bool scalar(bool empty, bool counted = false) {
    if (!counted && !element()) return false;
    if (depth_ == 0) return refuse(Verdict::invalid);  // the body is no object
    if (depth_ == 1 && value_is_paths_) {
      begin_paths();
      paths = empty ? Paths::empty : Paths::other;
    }
    return true;
  }

  bool open(bool object) {
    if (!element()) return false;
    if (depth_ == 0 && !object) return refuse(Verdict::invalid);
    if (depth_ == 1 && value_is_paths_) {
      begin_paths();
      paths = object ? Paths::empty : Paths::list;  // until a member or an item shows
      paths_object_ = object;
      paths_list_ = !object;
    }
    if (++depth_ > MAX_DEPTH) return refuse(Verdict::invalid);
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) paths_object_ = paths_list_ = false;
    return true;
  }

  // A later "paths" takes the place of an earlier one, as in a whole parse.
  void begin_paths() {
    out_.paths.clear();
    out_.items = 0;
    paths_object_ = paths_list_ = false;
  }

  BatchBody& out_;
  std::size_t depth_ = 0;
  std::size_t elements_ = 0;
  bool value_is_paths_ = false;  // the member being read at the top level is "paths"
  bool paths_object_ = false;    // inside the object that "paths" holds
  bool paths_list_ = false;      // inside the list that "paths" holds
};

}  // namespace

BatchBody read_body(std::string_view body) {
  BatchBody out;
  Reader reader(out);
  const bool parsed = Json::sax_parse(body, &reader);
  if (reader.refused) {
    out.paths = {};
    return out;
  }
  out.verdict = Verdict::invalid;
  if (!parsed || reader.paths == Reader::Paths::absent || reader.paths == Reader::Paths::other) {
    out.paths = {};
    return out;
  }
  if (reader.paths == Reader::Paths::empty ||
      (reader.paths == Reader::Paths::list && out.items == 0)) {
    out.verdict = Verdict::nothing_selected;
    out.paths = {};
    return out;
  }
  out.verdict = Verdict::paths;
  return out;
}

}  // namespace server::batch_download
