# Where `cmake --install` puts each part, under whatever prefix it is given
# (GNUInstallDirs' folders, relative to the prefix):
#
#   bin/quorvel                                   the command
#   <libdir>/quorvel/Quorvel.so                   the module it loads
#   lib/frei0r-1/quorvel.so                       the frei0r filter
#   share/man/man1/quorvel.1                      the manual page
#   share/bash-completion/completions/quorvel     bash completion
#   share/doc/quorvel/                            README.md, docs/
#
# The frei0r folder is lib/frei0r-1 whatever <libdir> is: FFmpeg and MLT
# look for filters in <prefix>/lib/frei0r-1 by that exact name.
set(CMAKE_INSTALL_DOCDIR "share/doc/quorvel" CACHE PATH "Documentation (share/doc/quorvel)")
include(GNUInstallDirs)

set(QUORVEL_INSTALL_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/quorvel")
set(QUORVEL_INSTALL_FREI0R_DIR "lib/frei0r-1")
set(QUORVEL_INSTALL_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# quorvel finds the module relative to its own folder (offline/module.cpp),
# so the installed tree works under any prefix and after being moved.
file(RELATIVE_PATH QUORVEL_MODULE_DIR_FROM_BINDIR
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/quorvel")
