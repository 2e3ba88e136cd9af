// Bytes from the kernel's cryptographically secure generator (getrandom),
// for values an attacker must not guess: sign-in verifiers, states, nonces.
//
// fillSecureRandom fills the whole buffer, waiting for the generator to be
// seeded if need be, and answers false only when the kernel refuses (no
// getrandom, or an error other than an interrupted call); the buffer's
// content is then unspecified. Thread-safe; never throws.
#pragma once

#include <cstddef>

namespace tw::platform {

bool fillSecureRandom(unsigned char* bytes, size_t count) noexcept;

}  // namespace tw::platform
