#include "Platform/ExtendedAttributes.hpp"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace tw::platform {
namespace {

// The list or value behind one of the f*xattr size-then-fill calls. An
// attribute that grows between the two calls (ERANGE) is asked for again.
template <typename Call>
bool readSized(std::vector<char>& out, Call&& call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    // At least one byte, so the buffer has an address even for an empty value.
    out.resize(static_cast<size_t>(size) + 1);
    const ssize_t got = call(out.data(), static_cast<size_t>(size));
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

}  // namespace

int copyExtendedAttributes(int fromFd, int toFd) noexcept {
  try {
    std::vector<char> names;
    if (!readSized(names, [&](char* buf, size_t size) { return ::flistxattr(fromFd, buf, size); })) return 0;
    int copied = 0;
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
      const char* name = names.data() + at;
      const size_t length = ::strnlen(name, names.size() - at);
      at += length + 1;
      if (length == 0 || at > names.size()) continue;
      if (!readSized(value, [&](char* buf, size_t size) { return ::fgetxattr(fromFd, name, buf, size); })) continue;
      if (::fsetxattr(toFd, name, value.data(), value.size(), 0) == 0) ++copied;
    }
    return copied;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace tw::platform
