#include "base/json.h"

namespace vardel {

bool json_text_within_depth(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

template <typename J>
Result<J> parse_bounded(std::string_view text, int limit) {
  if (!json_text_within_depth(text, limit))
    return errorf("JSON nested deeper than {} levels", limit);
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
}

template <typename J>
J parse_bounded_or_discarded(std::string_view text) {
  if (!json_text_within_depth(text, kJsonDepthLimit)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

std::span<const std::string> RepeatedMembers::in(const json& object) const {
  if (!object.is_object() || names_.empty()) return {};
  auto it = names_.find(object.get_ptr<const json::object_t*>());
  if (it == names_.end()) return {};
  return it->second;
}

// Builds the value as the library's own reader does, and sees each object's members as they
// come: the finished value can no longer show that a member was given twice.
class RepeatNotingBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit RepeatNotingBuilder(RepeatedMembers& repeated) : repeated_(repeated.names_) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    open_.push_back(place(json::object()));
    return true;
  }
  bool key(string_t& name) override {
    auto& members = open_.back()->get_ref<json::object_t&>();
    auto [it, added] = members.try_emplace(name);
    if (!added) {
      // The earlier value goes, and with it whatever was noted inside it.
      forget(it->second);
      it->second = json();
      repeated_[&members].push_back(name);
    }
    slot_ = &it->second;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(place(json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  // Puts `v` where the text has it: the root, the next element of the open array, or the
  // member whose name was just read.
  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // Objects are noted by identity; a value being dropped takes its notes with it, so a later
  // object placed at the same address is not mistaken for it.
  void forget(const json& v) {
    if (repeated_.empty()) return;
    if (v.is_object()) {
      repeated_.erase(v.get_ptr<const json::object_t*>());
      for (const auto& [name, member] : v.items()) forget(member);
    } else if (v.is_array()) {
      for (const json& e : v) forget(e);
    }
  }

  std::unordered_map<const json::object_t*, std::vector<std::string>>& repeated_;
  json root_;
  std::vector<json*> open_;  // the arrays and objects being read, innermost last
  json* slot_ = nullptr;     // the member of the innermost object whose value comes next
  std::string error_;
};

Result<ParsedJson> parse_json_noting_repeats(std::string_view text, int limit) {
  if (!json_text_within_depth(text, limit))
    return errorf("JSON nested deeper than {} levels", limit);
  ParsedJson parsed;
  RepeatNotingBuilder builder(parsed.repeated);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return error(builder.error());
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
  parsed.value = std::move(builder.root());
  return parsed;
}

Result<json> parse_json(std::string_view text, int limit) {
  return parse_bounded<json>(text, limit);
}
json parse_json_or_discarded(std::string_view text) {
  return parse_bounded_or_discarded<json>(text);
}
ordered_json parse_ordered_json_or_discarded(std::string_view text) {
  return parse_bounded_or_discarded<ordered_json>(text);
}

}  // namespace vardel
