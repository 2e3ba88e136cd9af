// The encodings both account sign-ins are built from.
//
//   randomBytes(n)        n bytes from the kernel's secure generator; when
//                         that fails, each byte is drawn again from the
//                         C++ random device (which reads the kernel's
//                         pool by other means). Throws std::system_error
//                         only when no random source exists at all: a
//                         guessable verifier or state is never handed out.
//   base64URL             RFC 4648 Base64 with "+" -> "-", "/" -> "_" and no
//                         "=" padding (PKCE verifiers, states, challenges)
//   base64Decoded         strict standard Base64 with padding; absent on any
//                         character outside the alphabet or a bad length
//   sha256                the 32-byte digest (libcrypto, loaded on first use)
//   lowercaseHex          two digits "0"-"9", "a"-"f" per byte
//   formURLEncoded        application/x-www-form-urlencoded for a token
//                         request: every byte but the 66 unreserved ones
//                         ("A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~")
//                         becomes "%XX" (upper-case), so a space is %20,
//                         never "+"; "name=value" pairs joined by "&"
//   queryEncoded          a URL query of name=value items: what a query
//                         component may hold stays readable (":", "/", "?",
//                         "@" and the other sub-delimiters), while space,
//                         "&", "=", "+", "#", "%", non-ASCII and controls
//                         are escaped, so every item reads back as sent
//   percentDecoded        "%XX" escapes undone ("+" stays "+"); absent when
//                         an escape is broken or the result is not UTF-8
//   isValidUTF8           strict: no overlong forms, surrogates or values
//                         above U+10FFFF
//   utf8Prefix            at most `maxBytes` bytes of valid UTF-8 text, cut
//                         before a character rather than inside one
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::OAuthEncoding {

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Fills the buffer from a secure source; false when the source failed.
using SecureSource = bool (*)(unsigned char* bytes, size_t count) noexcept;

std::string randomBytes(size_t count);
std::string randomBytes(size_t count, SecureSource source);

std::string base64URL(std::string_view bytes);
std::optional<std::string> base64Decoded(std::string_view text);
std::string sha256(std::string_view bytes);
std::string lowercaseHex(std::string_view bytes);

std::string formURLEncoded(const FormPairs& pairs);
std::string queryEncoded(const FormPairs& items);
std::optional<std::string> percentDecoded(std::string_view text);

bool isValidUTF8(std::string_view text) noexcept;
std::string utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace tw::OAuthEncoding
