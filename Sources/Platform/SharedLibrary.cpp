/*
 * Puts off dlopen until a symbol is first asked for: symbol() goes through open(), which settles
 * the handle or the failure text under the lock, then looks the name up.
 */
#include "Platform/SharedLibrary.hpp"

#include <dlfcn.h>

#include <utility>

namespace tw::platform {

SharedLibrary::SharedLibrary(std::string soname) noexcept : soname_(std::move(soname)) {}

void* SharedLibrary::open() {
  std::lock_guard<std::mutex> guard(lock_);
  // Both are unset only before the first attempt; the "unknown reason" text keeps a failure
  // without a message from being retried.
  if (handle_ == nullptr && failure_.empty()) {
    handle_ = dlopen(soname_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      failure_ = reason != nullptr ? reason : "unknown reason";
    }
  }
  if (handle_ == nullptr) throw SharedLibraryError("cannot load " + soname_ + ": " + failure_);
  return handle_;
}

void* SharedLibrary::symbol(const char* name) {
  void* handle = open();
  dlerror();  // a stale message must not be taken for this lookup's
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    throw SharedLibraryError("cannot find " + std::string(name) + " in " + soname_ + ": " +
                             (reason != nullptr ? reason : "no such symbol"));
  }
  return address;
}

}  // namespace tw::platform
