# Precompiled headers, each parsed once per build and shared (REUSE_FROM) with the targets most of
# whose files include it. What pays off depends on the compiler:
# - g++ reads the whole precompiled header into every file that uses it. In the AddressSanitizer
#   build, GoogleTest's (100 MB) saves about 1 s in each test file; Asio's and Beast's (260 MB)
#   save only 2 s in a file that includes them and cost 2.5 s in one that does not, and most files
#   of every target do not. So the main build precompiles GoogleTest only, for the test programs;
# - clang (the fuzz build) reads only what a file uses: Asio and Beast precompiled save about 2.5 s
#   in each file that includes them and cost next to nothing elsewhere.
# A shared header must be compiled with its users' options: all targets here have the same compile
# options (the top-level ones), and the definitions that differ (FB_BINARY_DIR and the like) appear
# in none of these headers.

# <utility> first: Boost 1.74's Asio needs it under C++20 (platform/Asio.h).
set(fb_asio_headers <utility> <boost/asio.hpp> <boost/beast/http.hpp>)

# A target that only precompiles the headers after HEADERS, for fb_reuse_headers; LINKS gives it the
# include folders and definitions of its users.
function(fb_precompiled_headers name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LINKS")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Empty: ${name} is there for its precompiled header.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# Makes those of the targets in ARGN that exist use the precompiled headers of AOwner.
function(fb_reuse_headers owner)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()
