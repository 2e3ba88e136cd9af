// Names compared as the user's language compares them, without regard to
// case: "Foo", "foo" and "FOO" are one name; "é" and "e" stay two.
//
// The collation is the user's locale at secondary strength. A process
// started under the C or POSIX locale (which ICU maps to en_US_POSIX, an
// order by code point that tells case apart at every strength) and one
// without a language get the root collation instead. When ICU cannot give a
// collator at all, keys fall back to the full Unicode lower case of the
// composed text, which still joins the case variants of a name.
//
// sortKey() turns a name into bytes once, so that many comparisons of the
// same name cost one conversion: two names are equal under the collation
// exactly when their keys are equal, and the keys' byte order
// (std::string::compare) is the collation order. Keys are meaningful only
// against keys of the same instance.
//
// An instance is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw {

class CaselessCollation final {
 public:
  CaselessCollation();
  ~CaselessCollation();
  CaselessCollation(const CaselessCollation&) = delete;
  CaselessCollation& operator=(const CaselessCollation&) = delete;

  // Ill-formed UTF-8 sorts as if its bad sequences were U+FFFD.
  std::string sortKey(std::string_view name) const;

 private:
  struct Collator;
  std::unique_ptr<Collator> collator_;
};

}  // namespace tw
