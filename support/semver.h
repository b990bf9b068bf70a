// Semantic Versioning 2.0.0: parsing, writing and precedence.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace till::semver {

// One dot-separated identifier of a pre-release or build part.
struct Identifier {
  std::string text;
  bool numeric = false;  // digits only
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;
  std::vector<Identifier> build;

  // "1.2.3", then "-" and the pre-release identifiers, then "+" and the build identifiers.
  std::string to_string() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses the whole text as a version; the error text says what is wrong and where.
Result<Version> parse(std::string_view text);

// Precedence of Semantic Versioning 2.0.0: build metadata is ignored. Negative, zero or positive.
int compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata as a tie-break (no build metadata lowest), identifier by
// identifier in the same manner as pre-release identifiers.
int compare_with_build(const Version& a, const Version& b);

}  // namespace till::semver
