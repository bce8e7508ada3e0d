# Unit tests of the Windows build, run under wine by scripts/test-windows.sh: one program per area,
# as on Linux, from the files whose behaviour holds on Windows, plus the *_win32_test.cpp files
# that test the Win32 side. Left out: tests that start the program as a process or use signals,
# POSIX permission bits or "/" as the only separator.
# GoogleTest is built from the sources Debian ships (libgtest-dev).

set(FB_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${FB_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(fb_test_support STATIC support/TestFiles.cpp support/TestPaths.cpp
                                   support/TestPrinter.cpp
                                   support/TestLog.cpp support/TestCerts.cpp support/TestHttp.cpp)
target_include_directories(fb_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fb_test_support PUBLIC fb_platform gtest OpenSSL::SSL)
target_compile_definitions(fb_test_support PUBLIC
  FB_BINARY_DIR="${CMAKE_BINARY_DIR}"
  FB_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  FB_SHARED_LIBRARY_SUFFIX="${CMAKE_SHARED_LIBRARY_SUFFIX}")

# ProfileReader_test stays out: the system's reader takes the file in the ANSI code page, not
# UTF-8; Platform_win32_test covers it.
set(fb_windows_platform_tests Base64_test CodePage_test IntConv_test StreamSocket_test Unicode_test
                              ListeningSocket_concurrency_test
                              Log_test Log_concurrency_test ExecutableImage_test
                              ProfileWriter_test Digest_test)
set(fb_windows_json_tests JsonCompare json_members_test json_reader_test json_suite_test
                          json_writer_test)
# job_journal_test stays out: it mounts small file systems; the concurrency test covers the
# journal's files (lock, flush, rewrite) on Windows.
set(fb_windows_journal_tests job_journal_concurrency_test)
set(fb_windows_dispatch_tests access_gate_test handler_test)
# The listener over real loopback sockets, plain and TLS (PEM and PKCS #12, TLS 1.2 only, the
# suites' order): the same TLS code as on Linux. So are the password hashes and the access gate.
set(fb_windows_http_tests HttpListener_test HttpListenerTls_test HttpMessages_test
                          Scheduler_concurrency_test)
set(fb_windows_access_tests AccessGate_test PasswordHash_test)
# SettingsReader_test stays out: it takes "/" as a separator; SettingsReader_win32_test covers
# the settings.
set(fb_windows_server_tests InstallerSettings_test SetupCommand_test WorkerHooks_test)
set(fb_windows_host_tests protocol_test)
set(fb_windows_fiscal_tests media_test printer_driver_test printer_host_test printer_library_test)

function(fb_windows_test_area area layers)
  set(sources)
  foreach(name IN LISTS fb_windows_${area}_tests)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${area}/${name}.cpp)
  endforeach()
  file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_win32_test.cpp)
  list(APPEND sources ${win32_sources})
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE ${layers} fb_test_support gtest_main)
  set_target_properties(test_${area} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME ${area} COMMAND test_${area} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${area} PROPERTIES LABELS ${area} TIMEOUT 900)
endfunction()

fb_windows_test_area(platform fb_platform)
fb_windows_test_area(http fb_http)
fb_windows_test_area(access fb_access)
fb_windows_test_area(json fb_json)
fb_windows_test_area(journal fb_journal)
fb_windows_test_area(dispatch fb_dispatch)
# FileAccess_win32_test makes the job journal too.
fb_windows_test_area(server "fb_server;fb_dispatch")
fb_windows_test_area(host fb_host)
fb_windows_test_area(fiscal fb_fiscal)
# The printer hosts of both widths, beside the test programs as beside the service.
add_dependencies(test_fiscal fiscal-printer-host)

# The test printer libraries as 32-bit vendors ship them: stdcall exports without decoration.
# Those in libs/win32 use calls that only Windows has.
file(GLOB test_libs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/libs/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/libs/win32/*.cpp)
foreach(src IN LISTS test_libs)
  get_filename_component(name ${src} NAME_WE)
  add_library(${name} SHARED ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  fb_windows_printer_library(${name} ${CMAKE_BINARY_DIR}/testlibs)
  if(name STREQUAL "printer_com")
    target_link_libraries(${name} PRIVATE ole32)
  endif()
  add_dependencies(test_fiscal ${name})
  add_dependencies(test_platform ${name})
endforeach()

# print-file-access.exe FILE...: each file's access list as SDDL, for checking an installation's
# files by hand or from a script.
add_executable(print-file-access tools/print_file_access.cpp)
target_link_options(print-file-access PRIVATE -municode -static)
target_link_libraries(print-file-access PRIVATE advapi32)
set_target_properties(print-file-access PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
