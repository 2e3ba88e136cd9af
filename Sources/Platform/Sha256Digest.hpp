// SHA-256 digests from the system's libcrypto, which is opened the first
// time a digest is asked for instead of when the program starts: only the
// duplicate search and the sign-ins hash, and a run that never does (most
// runs of the command-line tool) never loads the library.
//
// Sha256Digest never throws: a digest whose library could not be loaded,
// or whose step failed, answers nothing from finish(). requireSha256()
// asks for the library up front, for callers that must tell a missing
// library apart from unreadable input. Thread-safe: the library is opened
// once; each digest is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::platform {

using Sha256Bytes = std::array<uint8_t, 32>;

class Sha256Digest final {
 public:
  Sha256Digest() noexcept;
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  void update(const void* data, size_t bytes) noexcept;
  // The digest of everything updated so far; nothing when the library is
  // missing or a step failed. Call once.
  std::optional<Sha256Bytes> finish() noexcept;

 private:
  void* context_;  // the library's EVP_MD_CTX
  bool ok_ = false;
};

// Loads the library and its calls now. Throws SharedLibraryError naming
// what is missing.
void requireSha256();

// The digest of `bytes`; nothing when the library is missing or fails.
std::optional<Sha256Bytes> sha256Of(std::string_view bytes) noexcept;

}  // namespace tw::platform
