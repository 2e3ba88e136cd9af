# tw_soname(VAR LIBRARY): sets VAR to the name the dynamic loader knows the
# shared library file LIBRARY by (its SONAME), for code that opens it on
# first use instead of linking it.
function(tw_soname var library)
  get_filename_component(real "${library}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${library}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# tw_first_library(VAR NAME PATHS...): the first of PATHS (files or imported
# targets) whose file name starts with "lib<NAME>".
function(tw_first_library var name)
  foreach(path IN LISTS ARGN)
    if(TARGET "${path}")
      get_target_property(path "${path}" LOCATION)
    endif()
    get_filename_component(file "${path}" NAME)
    if(file MATCHES "^lib${name}")
      set(${var} "${path}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no lib${name} among ${ARGN}")
endfunction()
