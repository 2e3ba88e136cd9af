# Writes ${PROJECT_BINARY_DIR}/generated/TwBuildVersion.hpp: the project's
# version and the commit the build was configured from, so a running
# program can say which build it is.
#
# The commit is read once, when CMake configures; a new commit configures
# again (the checkout's HEAD and its reflog are configure dependencies).
# Outside a git checkout, or without git, the commit is empty and the
# programs say "?".
find_package(Git QUIET)
set(TW_BUILD_COMMIT "")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE TW_BUILD_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE tw_git_status
    TIMEOUT 10)
  if(NOT tw_git_status EQUAL 0 OR NOT TW_BUILD_COMMIT MATCHES "^[0-9a-f]+$")
    set(TW_BUILD_COMMIT "")
  endif()
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE tw_git_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE tw_git_status
    TIMEOUT 10)
  if(tw_git_status EQUAL 0)
    foreach(tw_git_file HEAD logs/HEAD)
      if(EXISTS ${tw_git_dir}/${tw_git_file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tw_git_dir}/${tw_git_file})
      endif()
    endforeach()
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/TwBuildVersion.hpp.in ${PROJECT_BINARY_DIR}/generated/TwBuildVersion.hpp
               @ONLY)
