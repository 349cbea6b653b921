# What a user installs: `cmake --build TREE --target package` (CPack).
#
# Linux: a .deb, corvane_VERSION_ARCH.deb. The server looks for the bridge's
# native library beside its own executable (/proc/self/exe, links resolved),
# so the server, libcorvane-bridge.so and the agent jar live together in
# /usr/lib/corvane, with /usr/bin/corvane-server a link to the server there;
# the Python fixtures find the agent beside the server the same way. The
# Debian dependencies are what dpkg-shlibdeps reads off the programs.
#
# Windows (the full mingw-w64 cross build): a zip, corvane-VERSION-win64.zip,
# of corvane-server.exe, corvane.exe, the DLLs they load that Windows does not
# ship (none while the toolchain links statically; they are found by reading
# the programs' imports, so a change there cannot leave one behind), and the
# README.
set(CORVANE_VERSION 0.1.0)

if(NOT TARGET corvane-server OR NOT TARGET corvane)
  return()
endif()

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${CORVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "gRPC server driving Java desktop applications through their accessibility interface")
set(CPACK_PACKAGE_CONTACT "corvane developers <corvane@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS corvane-server corvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  # The DLLs the programs import that are found in the toolchain's and the
  # prefix's directories; the rest (KERNEL32, WS2_32, ...) are Windows' own.
  find_program(CORVANE_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump)
  get_filename_component(corvane_compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  file(GLOB corvane_dll_dirs LIST_DIRECTORIES true
       /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)
  list(APPEND corvane_dll_dirs ${corvane_compiler_dir} ${CORVANE_MINGW_PREFIX}/bin)
  # Beside the programs: the DLLs vcpkg copies there (MSVC).
  list(APPEND corvane_dll_dirs "$<TARGET_FILE_DIR:corvane-server>")
  set(corvane_dependency_tool "")
  if(CMAKE_CROSSCOMPILING)
    # From Linux, CMake reads a PE file's imports with the toolchain's objdump.
    set(corvane_dependency_tool "
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CORVANE_OBJDUMP}\")")
  endif()
  install(CODE "${corvane_dependency_tool}
    file(GET_RUNTIME_DEPENDENCIES
         EXECUTABLES \"$<TARGET_FILE:corvane-server>\" \"$<TARGET_FILE:corvane>\"
         RESOLVED_DEPENDENCIES_VAR corvane_dlls
         UNRESOLVED_DEPENDENCIES_VAR corvane_system_dlls
         PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
         POST_EXCLUDE_REGEXES \"[Ss][Yy][Ss][Tt][Ee][Mm]32\"
         DIRECTORIES ${corvane_dll_dirs})
    if(corvane_dlls)
      file(INSTALL \${corvane_dlls} DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    message(STATUS \"Windows' own DLLs, not packed: \${corvane_system_dlls}\")")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

if(NOT TARGET corvane_bridge_native OR NOT TARGET corvane_agent_jar)
  return()
endif()

set(corvane_libexec lib/corvane)
install(TARGETS corvane-server RUNTIME DESTINATION ${corvane_libexec})
install(TARGETS corvane_bridge_native LIBRARY DESTINATION ${corvane_libexec})
install_jar(corvane_agent_jar DESTINATION ${corvane_libexec})
install(TARGETS corvane RUNTIME DESTINATION bin)

set(corvane_staged ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${corvane_staged})
file(CREATE_LINK ../${corvane_libexec}/corvane-server ${corvane_staged}/corvane-server SYMBOLIC)
install(FILES ${corvane_staged}/corvane-server DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/corvane)

# Man pages, compressed as Debian keeps them (gzip -n: no name or time inside).
find_program(CORVANE_GZIP gzip REQUIRED)
set(corvane_man_pages)
foreach(page corvane-server.1 corvane.1)
  add_custom_command(OUTPUT ${corvane_staged}/${page}.gz
                     COMMAND ${CORVANE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${corvane_staged}/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND corvane_man_pages ${corvane_staged}/${page}.gz)
endforeach()
add_custom_target(corvane_man_pages ALL DEPENDS ${corvane_man_pages})
install(FILES ${corvane_man_pages} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The agent runs inside the applications' own JVMs (Java 17 or later).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openjdk-17-jre | java17-runtime")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "corvane-server lets remote clients list Java windows, find elements with a
CSS-like selector language, read and act on them, and wait for them. On Linux
it reaches Swing applications through its own bridge: the Java agent in
/usr/lib/corvane/corvane-bridge-agent.jar and a native library. The package
also has corvane, the command-line client.")
include(CPack)
