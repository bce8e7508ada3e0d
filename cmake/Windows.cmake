# The Windows build: cross-compiled with mingw-w64, statically linked so that the program needs no
# DLL beside it, Boost headers only, and OpenSSL built from Debian's source for this target
# (scripts/build-openssl-windows.sh, once per machine and version).

set(FB_WITH_TLS ON CACHE BOOL "Build the HTTPS listener with OpenSSL")
if(FB_WITH_TLS)
  # An OpenSSL folder (include/, lib/libssl.a, lib/libcrypto.a) may be given; by default the script
  # builds it, or finds it in its cache, at configure time.
  set(FB_OPENSSL_ROOT "" CACHE PATH "OpenSSL built for this target; empty: build or reuse the cached one")
  if(NOT FB_OPENSSL_ROOT)
    execute_process(
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-openssl-windows.sh ${CMAKE_SYSTEM_PROCESSOR}
      OUTPUT_VARIABLE fb_openssl_output RESULT_VARIABLE fb_openssl_result)
    if(NOT fb_openssl_result EQUAL 0)
      message(FATAL_ERROR "OpenSSL for ${CMAKE_SYSTEM_PROCESSOR} could not be built")
    endif()
    string(STRIP "${fb_openssl_output}" fb_openssl_output)
    string(REGEX REPLACE ".*\n" "" fb_openssl_output "${fb_openssl_output}")
    set(FB_OPENSSL_ROOT "${fb_openssl_output}" CACHE PATH
        "OpenSSL built for this target; empty: build or reuse the cached one" FORCE)
  endif()
  foreach(library IN ITEMS ssl crypto)
    if(NOT EXISTS "${FB_OPENSSL_ROOT}/lib/lib${library}.a")
      message(FATAL_ERROR "No lib${library}.a in ${FB_OPENSSL_ROOT}/lib")
    endif()
  endforeach()
  message(STATUS "OpenSSL for Windows: ${FB_OPENSSL_ROOT}")
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${FB_OPENSSL_ROOT}/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${FB_OPENSSL_ROOT}/include"
    # The system libraries OpenSSL calls: sockets, the certificate store, random bytes.
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${FB_OPENSSL_ROOT}/lib/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${FB_OPENSSL_ROOT}/include"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
endif()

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

# The printer hosts: "fiscal-printer-host32.exe" for 32-bit libraries and "...64.exe" for 64-bit
# ones, so that one installation drives either. TARGET is this build's own width; the other width
# is built with its toolchain in a folder of its own and copied beside it. FB_HOST_ONLY marks that
# inner build, which builds nothing else.
set(FB_HOST_ONLY OFF CACHE BOOL "Build only the printer host (the other width's inner build)")
function(fb_windows_printer_hosts target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(own 64)
    set(other 32)
    set(other_arch i686)
  else()
    set(own 32)
    set(other 64)
    set(other_arch x86_64)
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME fiscal-printer-host${own})
  if(FB_HOST_ONLY)
    return()
  endif()
  include(ExternalProject)
  set(inner ${CMAKE_BINARY_DIR}/printer-host${other})
  ExternalProject_Add(fiscal-printer-host${other}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${inner}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-${other_arch}.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF -DFB_HOST_ONLY=ON
               -DFB_WITH_TLS=OFF
               -DFB_BOOST_INCLUDE_DIR=${FB_BOOST_INCLUDE_DIR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${inner} --target fiscal-printer-host
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${inner}/fiscal-printer-host${other}.exe
                    ${CMAKE_BINARY_DIR}/
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  add_dependencies(${target} fiscal-printer-host${other})
endfunction()
