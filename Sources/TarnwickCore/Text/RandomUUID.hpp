// Random (version 4) UUIDs in their 36-character text form.
#pragma once

#include <string>

namespace tw {

// A new random UUID, lower-case hexadecimal in groups 8-4-4-4-12. Draws from
// the operating system's cryptographic generator; never repeats in practice,
// so it names snapshots and private sibling files.
std::string randomUUIDString();

}  // namespace tw
