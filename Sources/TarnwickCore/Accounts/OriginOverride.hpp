// Lets a non-empty environment variable replace a configured origin; a
// trailing "/" of the given value is dropped.
#pragma once

#include <cstdlib>
#include <string>

namespace tw {

inline void overrideOriginFromEnvironment(std::string& origin, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  origin = value;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
}

}  // namespace tw
