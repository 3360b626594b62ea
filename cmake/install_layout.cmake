# Where `cmake --install` puts each part, under whatever prefix it is given
# (GNUInstallDirs' folders, relative to the prefix):
#
#   bin/quorvel                                   the command
#   <libdir>/quorvel/Quorvel.so                   the module it loads
#   lib/frei0r-1/quorvel.so                       the frei0r filter
#   <MLT's module folder>/libmltquorvel.so         the MLT filter
#   <MLT's data folder>/quorvel/filter_quorvel.yml its description for MLT
#   <GStreamer's plug-in folder>/libgstquorvel.so the GStreamer element
#   share/kdenlive/effects/quorvel.xml            its controls in Kdenlive
#   share/shotcut/qml/filters/quorvel/            its panel in Shotcut
#   share/man/man1/quorvel.1                      the manual page
#   share/bash-completion/completions/quorvel     bash completion
#   share/doc/quorvel/                            README.md, docs/
#
# The frei0r folder is lib/frei0r-1 whatever <libdir> is: FFmpeg and MLT
# look for filters in <prefix>/lib/frei0r-1 by that exact name.
#
# MLT reads modules from one folder and service descriptions from another,
# both fixed when MLT was built (or named by MLT_REPOSITORY and MLT_DATA).
# They are taken from the installed MLT's pkg-config file, relative to its
# prefix: Debian's MLT gives lib/<arch>/mlt-7 and share/mlt-7, so an install
# with prefix /usr (the .deb) puts the filter where Debian's melt, Kdenlive
# and Shotcut find it. Kdenlive and Shotcut read share/kdenlive/effects and
# share/shotcut/qml/filters under their own prefix.
#
# GStreamer's plug-in folder is its pkg-config file's pluginsdir, relative
# to its prefix in the same way: lib/<arch>/gstreamer-1.0 for Debian's, so
# the .deb's element is found by gst-inspect-1.0 and every GStreamer
# application with no variable set.
set(CMAKE_INSTALL_DOCDIR "share/doc/quorvel" CACHE PATH "Documentation (share/doc/quorvel)")
include(GNUInstallDirs)

set(QUORVEL_INSTALL_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/quorvel")
set(QUORVEL_INSTALL_FREI0R_DIR "lib/frei0r-1")
set(QUORVEL_INSTALL_MLT_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/mlt-7")
set(QUORVEL_INSTALL_MLT_DATA_DIR "${CMAKE_INSTALL_DATADIR}/mlt-7")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(quorvel_mlt_prefix mlt-framework-7 prefix)
    pkg_get_variable(quorvel_mlt_moduledir mlt-framework-7 moduledir)
    pkg_get_variable(quorvel_mlt_datadir mlt-framework-7 mltdatadir)
  endif()
  if(quorvel_mlt_prefix AND quorvel_mlt_moduledir AND quorvel_mlt_datadir)
    file(RELATIVE_PATH quorvel_mlt_modules "${quorvel_mlt_prefix}" "${quorvel_mlt_moduledir}")
    file(RELATIVE_PATH quorvel_mlt_data "${quorvel_mlt_prefix}" "${quorvel_mlt_datadir}")
    # Only folders inside MLT's prefix say where to go under ours.
    if(NOT quorvel_mlt_modules MATCHES "^\\.\\." AND NOT quorvel_mlt_data MATCHES "^\\.\\.")
      set(QUORVEL_INSTALL_MLT_MODULE_DIR "${quorvel_mlt_modules}")
      set(QUORVEL_INSTALL_MLT_DATA_DIR "${quorvel_mlt_data}")
    endif()
  endif()
endif()
set(QUORVEL_INSTALL_GST_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND PKG_CONFIG_FOUND)
  pkg_get_variable(quorvel_gst_prefix gstreamer-1.0 prefix)
  pkg_get_variable(quorvel_gst_pluginsdir gstreamer-1.0 pluginsdir)
  if(quorvel_gst_prefix AND quorvel_gst_pluginsdir)
    file(RELATIVE_PATH quorvel_gst_plugins "${quorvel_gst_prefix}" "${quorvel_gst_pluginsdir}")
    if(NOT quorvel_gst_plugins MATCHES "^\\.\\.")
      set(QUORVEL_INSTALL_GST_PLUGIN_DIR "${quorvel_gst_plugins}")
    endif()
  endif()
endif()
set(QUORVEL_INSTALL_KDENLIVE_EFFECTS_DIR "${CMAKE_INSTALL_DATADIR}/kdenlive/effects")
set(QUORVEL_INSTALL_SHOTCUT_FILTERS_DIR "${CMAKE_INSTALL_DATADIR}/shotcut/qml/filters")
set(QUORVEL_INSTALL_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# quorvel finds the module relative to its own folder (offline/module.cpp),
# so the installed tree works under any prefix and after being moved.
file(RELATIVE_PATH QUORVEL_MODULE_DIR_FROM_BINDIR
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/quorvel")
