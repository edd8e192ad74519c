// The command channel's JSON reader and writer (see json_text.hpp).
#include "quorvel/app/json_text.hpp"

#include <unordered_set>
#include <vector>

namespace quorvel::app {
namespace {

// Builds the document as the library's own DOM reader does, renaming repeated keys, and
// stops at the first array or object that would nest deeper than kMaxJsonDepth.
class RepeatedKeySax {
 public:
  explicit RepeatedKeySax(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(Json::string_t& name) {
    if (!keys_.back().insert(name).second) name.insert(0, kRepeatedKeyPrefix);
    return dom_.key(name);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    failed_ = true;
    return dom_.parse_error(position, token, error);
  }
  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }

 private:
  // False, ending the parse, for an array or object one level too deep.
  bool enter() {
    if (depth_ == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::unordered_set<std::string>> keys_;  // keys seen in each open object
  std::size_t depth_ = 0;  // arrays and objects open around the next value
  bool failed_ = false;
  bool too_deep_ = false;
};

}  // namespace

Json parse_json(std::string_view text, bool* too_deep) {
  Json result;
  RepeatedKeySax sax(result);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (too_deep != nullptr) *too_deep = sax.too_deep();
  if (!ok || sax.failed() || sax.too_deep()) return Json(Json::value_t::discarded);
  return result;
}

std::string to_json_line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel::app
