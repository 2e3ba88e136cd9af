#include "Platform/Sha256Digest.hpp"

// Declarations only: the library is opened on first use.
#include <openssl/evp.h>

#include "Platform/SharedLibrary.hpp"

namespace tw::platform {
namespace {

// The calls this file makes into libcrypto.
struct Crypto {
  decltype(&::EVP_MD_fetch) md_fetch;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final;
  const EVP_MD* md;  // SHA-256, fetched once: an implicit fetch costs a lookup per digest
};

// Throws SharedLibraryError when libcrypto or one of the calls is missing.
const Crypto& crypto() {
  static SharedLibrary library(TW_LIBCRYPTO_SONAME);
  static const Crypto calls = [] {
    Crypto c{};
    library.bind(c.md_fetch, "EVP_MD_fetch");
    library.bind(c.sha256, "EVP_sha256");
    library.bind(c.ctx_new, "EVP_MD_CTX_new");
    library.bind(c.ctx_free, "EVP_MD_CTX_free");
    library.bind(c.digest_init, "EVP_DigestInit_ex");
    library.bind(c.digest_update, "EVP_DigestUpdate");
    library.bind(c.digest_final, "EVP_DigestFinal_ex");
    const EVP_MD* fetched = c.md_fetch(nullptr, "SHA256", nullptr);
    c.md = fetched != nullptr ? fetched : c.sha256();
    return c;
  }();
  return calls;
}

const Crypto* cryptoOrNull() noexcept {
  try {
    return &crypto();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Sha256Digest::Sha256Digest() noexcept : context_(nullptr) {
  const Crypto* c = cryptoOrNull();
  if (c == nullptr) return;
  EVP_MD_CTX* ctx = c->ctx_new();
  context_ = ctx;
  ok_ = ctx != nullptr && c->digest_init(ctx, c->md, nullptr) == 1;
}

Sha256Digest::~Sha256Digest() {
  // A context exists only when the library was loaded.
  if (context_ != nullptr) crypto().ctx_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Digest::update(const void* data, size_t bytes) noexcept {
  if (ok_ && bytes > 0) ok_ = crypto().digest_update(static_cast<EVP_MD_CTX*>(context_), data, bytes) == 1;
}

std::optional<Sha256Bytes> Sha256Digest::finish() noexcept {
  Sha256Bytes out{};
  unsigned int length = 0;
  if (!ok_) return std::nullopt;
  ok_ = false;
  if (crypto().digest_final(static_cast<EVP_MD_CTX*>(context_), out.data(), &length) != 1 || length != out.size()) {
    return std::nullopt;
  }
  return out;
}

void requireSha256() { crypto(); }

std::optional<Sha256Bytes> sha256Of(std::string_view bytes) noexcept {
  Sha256Digest digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish();
}

}  // namespace tw::platform
