# `cmake --build build --target package` (make package): in build/package/,
#   quorvel_VERSION_ARCH.deb              the Linux install as a Debian package
#   quorvel-VERSION-windows-x64.zip       Quorvel.aex and where hosts look for it
#   quorvel-VERSION-macos-bundle-files.zip  the macOS bundle's files made here
# The .aex comes from the mingw-w64 cross build named by QUORVEL_WINDOWS_BUILD
# (make package builds it). Each part is also a target of its own:
# package_deb, package_windows_zip, package_macos_zip.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING OR NOT QUORVEL_BUILD_TOOLS)
  return()
endif()

set(QUORVEL_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(QUORVEL_WINDOWS_BUILD "" CACHE PATH "mingw-w64 build folder whose bin/Quorvel.aex the Windows zip holds")
find_program(QUORVEL_MINGW_STRIP x86_64-w64-mingw32-strip)

# The install tree as the package: run after a full build (make package
# does one), since the package holds whatever the build installs.
add_custom_target(package_deb
  COMMAND ${QUORVEL_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/make_deb.py
          --cmake ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}
          --version ${PROJECT_VERSION} --out ${QUORVEL_PACKAGE_DIR}
  VERBATIM)
add_dependencies(package_deb quorvel Quorvel)
foreach(part quorvel_frei0r_module quorvel_mlt_module)
  if(TARGET ${part})
    add_dependencies(package_deb ${part})
  endif()
endforeach()

if(QUORVEL_WINDOWS_BUILD)
  add_custom_target(package_windows_zip
    COMMAND ${QUORVEL_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/make_zips.py windows
            --version ${PROJECT_VERSION} --module ${QUORVEL_WINDOWS_BUILD}/bin/Quorvel.aex
            --strip ${QUORVEL_MINGW_STRIP} --out ${QUORVEL_PACKAGE_DIR}
    VERBATIM)
else()
  add_custom_target(package_windows_zip
    COMMAND ${CMAKE_COMMAND} -E echo
            "the Windows zip needs the mingw-w64 build: make package, or configure with -DQUORVEL_WINDOWS_BUILD=FOLDER"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

add_custom_target(package_macos_zip
  COMMAND ${QUORVEL_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/make_zips.py macos
          --version ${PROJECT_VERSION} --resources ${QUORVEL_RESOURCE_DIR}
          --out ${QUORVEL_PACKAGE_DIR}
  VERBATIM)

add_custom_target(package)
add_dependencies(package package_deb package_windows_zip package_macos_zip)
