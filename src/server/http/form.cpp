/*
 * Splits a body at each & and then at the first =, decodes both halves and keeps the pairs in
 * order, repeated names included; lookups scan that list.
 */
#include "server/http/form.hpp"

#include <optional>

#include "server/http/url.hpp"

namespace http {

const std::string* FormFields::get(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

FormFields parse_form_urlencoded(std::string_view body) {
  FormFields form;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
    if (pair.empty()) continue;

    // Splitting comes before decoding, so an escaped %26 or %3D stays data: a=b=c gives a the
    // value b=c, and a bare a gives it an empty one.
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::optional<std::string> name = percent_decode(raw_name, true);
    std::optional<std::string> value = percent_decode(raw_value, true);
    // A field we cannot read is as good as absent; the handler then sees it missing.
    if (!name || !value) continue;
    form.fields.emplace_back(std::move(*name), std::move(*value));
  }
  return form;
}

}  // namespace http
