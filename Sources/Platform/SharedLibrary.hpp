// A shared library some of the work needs (HTTP, the keyring, property
// lists), opened the first time a symbol of it is asked for instead of when
// the program starts. A run that never needs it, like most commands of the
// command-line tool, then never pays for loading it and everything it pulls
// in.
//
// The library is opened RTLD_LAZY | RTLD_LOCAL and never closed, so a symbol
// handed out stays valid for the life of the process. A failed open is
// remembered and reported again without retrying. Thread-safe.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace tw::platform {

// The library or one of its symbols could not be loaded; what() names them
// and the loader's reason.
class SharedLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary final {
 public:
  // `soname`: the name the dynamic loader knows the library by ("libcurl.so.4").
  explicit SharedLibrary(std::string soname) noexcept;

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& soname() const noexcept { return soname_; }

  // The address of `name`, opening the library first when needed. Throws
  // SharedLibraryError when the library cannot be opened or lacks `name`.
  void* symbol(const char* name);

  // `symbol` cast to the type of the function it names, as in
  //   auto init = library.function<decltype(curl_easy_init)>("curl_easy_init");
  template <class Function>
  Function* function(const char* name) {
    return reinterpret_cast<Function*>(symbol(name));
  }

  // Sets the function pointer `slot` to `name`, as in
  //   library.bind(calls.easy_init, "curl_easy_init");
  template <class FunctionPointer>
  void bind(FunctionPointer& slot, const char* name) {
    slot = reinterpret_cast<FunctionPointer>(symbol(name));
  }

 private:
  void* open();

  std::string soname_;
  std::mutex lock_;
  void* handle_ = nullptr;
  std::string failure_;  // the loader's reason, once an open has failed
};

}  // namespace tw::platform
