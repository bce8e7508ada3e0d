# The Windows build: cross-compiled with mingw-w64, statically linked so that the program needs no
# DLL beside it, Boost headers only, and no TLS library.

set(FB_WITH_TLS OFF CACHE BOOL "Build the HTTPS listener with OpenSSL" FORCE)

set(FB_BOOST_INCLUDE_DIR "/usr/include/boost" CACHE PATH "Boost's header folder (Debian's libboost-dev)")
if(NOT EXISTS "${FB_BOOST_INCLUDE_DIR}/version.hpp")
  message(FATAL_ERROR "Boost headers not found in ${FB_BOOST_INCLUDE_DIR}")
endif()
set(fb_boost_only "${CMAKE_BINARY_DIR}/boost-only")
file(MAKE_DIRECTORY "${fb_boost_only}")
file(CREATE_LINK "${FB_BOOST_INCLUDE_DIR}" "${fb_boost_only}/boost" SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE "${fb_boost_only}")
# Windows 7 and later; Asio's sockets need ws2_32 and mswsock.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_link_options(-static -static-libgcc -static-libstdc++)
# Unicode Win32 calls throughout.
add_compile_definitions(UNICODE _UNICODE)

# A printer library as vendors ship them: its stdcall exports undecorated ("InitComm", not
# "InitComm@4"), so that GetProcAddress finds them by their plain names; the DLL goes to AFolder.
function(fb_windows_printer_library target folder)
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()
