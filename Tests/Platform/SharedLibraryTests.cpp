/*
 * Looks up symbols by name in shared libraries, once where the lookup succeeds and the function is
 * called, and once where the library or the symbol does not exist. Failures are expected as
 * SharedLibraryError, with the library named in both cases.
 */
#include "Platform/SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace tw::platform {
namespace {

TEST(SharedLibrary, ResolvesAFunctionOfAnInstalledLibraryAndCallsIt) {
  SharedLibrary library("libc.so.6");
  const auto length = library.function<decltype(::strlen)>("strlen");
  EXPECT_EQ(length("quill"), 5u);
  // Later lookups go to the same open library.
  decltype(&::strlen) bound = nullptr;
  // bind() fills in the pointer it is given; equality with `length` shows both routes reach the
  // same function.
  library.bind(bound, "strlen");
  EXPECT_EQ(bound, length);
}

TEST(SharedLibrary, NamesWhatIsMissingAndKeepsFailingWithoutRetrying) {
  struct Case {
    const char* soname;
    const char* symbol;
    std::string mentions;  // what the message must name
  };
  const Case cases[] = {
      {"libtarnwick-no-such-library.so.9", "anything", "libtarnwick-no-such-library.so.9"},
      {"libc.so.6", "tarnwick_no_such_symbol", "tarnwick_no_such_symbol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    // Built outside the try, so a library that does not exist may only be reported by the lookup,
    // not by the constructor.
    SharedLibrary library(c.soname);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        library.symbol(c.symbol);
        ADD_FAILURE() << "no error";
      } catch (const SharedLibraryError& error) {
        EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.soname), std::string::npos) << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace tw::platform
