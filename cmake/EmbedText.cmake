# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedText.cmake
#
# Turns a UTF-8 text file into a C++ source that defines
#   extern const char tw::<SYMBOL>[];  (the whole text, NUL-terminated)
#   extern const std::size_t tw::<SYMBOL>Size;  (its length in bytes)
# as one raw string literal, so a text the program needs is compiled in and
# can never go missing at run time. The bytes pass through unchanged.
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" content)
set(delimiter "twtext")
if(content MATCHES "\\)${delimiter}\"")
  message(FATAL_ERROR "EmbedText: ${INPUT} holds the raw-string delimiter )${delimiter}\"")
endif()

set(generated "// Generated from ${INPUT} by EmbedText.cmake; edit that file instead.
#include <cstddef>

namespace tw {

extern const char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Size;

const char ${SYMBOL}[] = R\"${delimiter}(${content})${delimiter}\";
const std::size_t ${SYMBOL}Size = sizeof(${SYMBOL}) - 1;

}  // namespace tw
")

# Rewrite only on change, so an untouched text does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL generated)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${generated}")
