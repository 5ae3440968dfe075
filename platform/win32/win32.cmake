# The Windows build: the win32 adapters, the program's resources and the
# program itself, a GUI-subsystem executable that needs no DLL beyond
# Windows' own. Included by the root CMakeLists.txt after the libraries.
enable_language(RC)

set(NUVRA_COMPANY_NAME "Nuvra Software" CACHE STRING "Company name in the version resource")

set(NUVRA_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NUVRA_RESOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(NUVRA_RESOURCES_OUT ${CMAKE_CURRENT_BINARY_DIR}/resources)

target_sources(nuvra_services PRIVATE
  ${NUVRA_WIN32_DIR}/text.cpp
  ${NUVRA_WIN32_DIR}/case_mapping.cpp
  ${NUVRA_WIN32_DIR}/random.cpp
  ${NUVRA_WIN32_DIR}/files.cpp
  ${NUVRA_WIN32_DIR}/durable_writes.cpp
  ${NUVRA_WIN32_DIR}/links.cpp
  ${NUVRA_WIN32_DIR}/file_holders.cpp
  ${NUVRA_WIN32_DIR}/text_encoding.cpp
  ${NUVRA_WIN32_DIR}/copy_files.cpp
  ${NUVRA_WIN32_DIR}/aes_crypto.cpp
  ${NUVRA_WIN32_DIR}/sha256_sodium.cpp
  ${NUVRA_WIN32_DIR}/settings.cpp
  ${NUVRA_WIN32_DIR}/program.cpp
  ${NUVRA_WIN32_DIR}/window.cpp
  ${NUVRA_WIN32_DIR}/known_folders.cpp
  ${NUVRA_WIN32_DIR}/process.cpp
  ${NUVRA_WIN32_DIR}/version_info.cpp
  ${NUVRA_WIN32_DIR}/run_lock.cpp
  ${NUVRA_WIN32_DIR}/ownership.cpp
)
# The shortcut adapter writes its files with the portable .lnk writer.
target_sources(nuvra_format_services PRIVATE ${NUVRA_WIN32_DIR}/shell_link.cpp)
# Windows 7 API level; newer calls (DPI, DLL search) are looked up at run time.
# libzip, libsodium and libdeflate are linked statically, so their headers
# must not ask for DLL imports (libdeflate's asks only when LIBDEFLATE_DLL is
# defined).
target_compile_definitions(nuvra_headers INTERFACE
  UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601 ZIP_STATIC SODIUM_STATIC)
# bcrypt.dll (libzip's AES and key derivation, the random temporary names) is
# no known system DLL: an ordinary import of it would be looked for in the
# program's folder first. It is delay-loaded instead, once the program has
# limited DLL loading to the system folder.
set(NUVRA_BCRYPT bcrypt)
if(NUVRA_MINGW_TRIPLET)
  find_library(NUVRA_BCRYPT_IMPORT_LIB NAMES bcrypt REQUIRED)
  set(NUVRA_BCRYPT_DELAY ${CMAKE_CURRENT_BINARY_DIR}/libbcrypt_delay.a)
  add_custom_command(
    OUTPUT ${NUVRA_BCRYPT_DELAY}
    COMMAND bash ${NUVRA_WIN32_DIR}/make_delay_import.sh ${NUVRA_MINGW_TRIPLET} bcrypt.dll
      ${NUVRA_BCRYPT_IMPORT_LIB} ${NUVRA_BCRYPT_DELAY}
    DEPENDS ${NUVRA_WIN32_DIR}/make_delay_import.sh ${NUVRA_BCRYPT_IMPORT_LIB}
    COMMENT "Delay-load import library for bcrypt.dll"
    VERBATIM)
  add_custom_target(nuvra_bcrypt_delay DEPENDS ${NUVRA_BCRYPT_DELAY})
  add_dependencies(nuvra_services nuvra_bcrypt_delay)
  set(NUVRA_BCRYPT ${NUVRA_BCRYPT_DELAY})
endif()
# SHA-256 by libsodium; libzip's own dependencies (its pkg-config file lists
# them as private), then the system libraries of the adapters. Version.dll and
# rstrtmgr.dll are loaded at run time from the system folder, and comctl32.dll
# by name, so that the manifest picks its version 6: none of them is imported.
target_link_libraries(nuvra_services PUBLIC PkgConfig::SODIUM
  z ${NUVRA_BCRYPT} advapi32 shell32 ole32 uuid user32 gdi32)

# --- Resources ---------------------------------------------------------------
set(NUVRA_VERSION_QUAD
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.${PROJECT_VERSION_PATCH}")
# Resource-script string literals double their quotes and escape backslashes.
string(REPLACE "\\" "\\\\" NUVRA_COPYRIGHT_RC "${NUVRA_COPYRIGHT}")
string(REPLACE "\"" "\"\"" NUVRA_COPYRIGHT_RC "${NUVRA_COPYRIGHT_RC}")
string(REPLACE "\\" "\\\\" NUVRA_COMPANY_NAME "${NUVRA_COMPANY_NAME}")
string(REPLACE "\"" "\"\"" NUVRA_COMPANY_NAME "${NUVRA_COMPANY_NAME}")

set(NUVRA_ICON_FILE ${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.ico)
set(NUVRA_MANIFEST_FILE ${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.manifest)
configure_file(${NUVRA_RESOURCES_DIR}/setup_nuvra_zip.manifest.in ${NUVRA_MANIFEST_FILE} @ONLY)
configure_file(${NUVRA_RESOURCES_DIR}/setup_nuvra_zip.rc.in
  ${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.rc @ONLY)
add_custom_command(
  OUTPUT ${NUVRA_ICON_FILE}
  COMMAND bash ${NUVRA_RESOURCES_DIR}/make_icon.sh ${NUVRA_ICON_FILE}
  DEPENDS ${NUVRA_RESOURCES_DIR}/make_icon.sh
  COMMENT "Drawing the program icon"
  VERBATIM)
set_source_files_properties(${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.rc PROPERTIES
  OBJECT_DEPENDS "${NUVRA_ICON_FILE};${NUVRA_MANIFEST_FILE}")

# --- The program -------------------------------------------------------------
add_executable(setup_nuvra_zip WIN32
  ${NUVRA_WIN32_DIR}/main.cpp
  ${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.rc
  ${NUVRA_ICON_FILE}
)
target_compile_options(setup_nuvra_zip PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-municode>)
# Subsystem version 6.0: the program needs Vista or later, and says so in
# its header; it is terminal-server aware (no compatibility shims for
# per-user files on a terminal server).
target_link_options(setup_nuvra_zip PRIVATE -municode -static -static-libgcc -static-libstdc++
  -Wl,--major-subsystem-version,6,--minor-subsystem-version,0 -Wl,--tsaware
  $<$<NOT:$<CONFIG:Debug>>:-s>)
target_link_libraries(setup_nuvra_zip PRIVATE nuvra_run)

# --- Tests of the adapters, run under Wine -----------------------------------
if(NUVRA_BUILD_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(win32_adapter_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/adapter_tests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/link_tests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/contract/filesystem_contract.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/contract/scratch_win32.cpp
    ${NUVRA_RESOURCES_OUT}/setup_nuvra_zip.rc
    ${NUVRA_ICON_FILE}
  )
  target_compile_definitions(win32_adapter_tests PRIVATE
    NUVRA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    NUVRA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    NUVRA_VERSION_REVISION=${PROJECT_VERSION_PATCH}
    "NUVRA_COPYRIGHT=\"${NUVRA_COPYRIGHT}\"")
  target_link_options(win32_adapter_tests PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(win32_adapter_tests PRIVATE nuvra_run GTest::gtest)

  # Describes the windows on the desktop for the end-to-end tests.
  add_executable(nuvra_wine_inspect ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/window_probe.c)
  target_link_options(nuvra_wine_inspect PRIVATE -static)
endif()
