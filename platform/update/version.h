#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and their
// precedence order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardel::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
  std::string build;             // after "+"; ignored by the order
};

// None when `text` is not a semantic version. A leading "v" is accepted.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_versions(const Version& a, const Version& b);

}  // namespace vardel::update
