# Where the files that other programs read are installed, and the paths
# they name.
#
# polkit reads actions only from its own folder and systemd reads units
# only from its own, never from under /usr/local: the policies go to the
# `policydir` of polkit-gobject-1 and the unit to systemd's
# `systemdsystemunitdir`, whatever the prefix (each a cache entry a
# packager may change). The programs stay under the prefix, and the
# policies and the unit name them there: they are written when the build
# is configured, so the build installs only to the prefix it was configured
# with (`make install` configures with PREFIX).
include(GNUInstallDirs)

pkg_get_variable(_tw_policydir polkit-gobject-1 policydir)
if(NOT _tw_policydir)
  set(_tw_policydir /usr/share/polkit-1/actions)
endif()
set(TW_POLKIT_ACTIONS_DIR "${_tw_policydir}" CACHE PATH "Where polkit reads action policies")

pkg_get_variable(_tw_unitdir systemd systemdsystemunitdir)
if(NOT _tw_unitdir)
  set(_tw_unitdir /usr/lib/systemd/system)
endif()
set(TW_SYSTEMD_UNIT_DIR "${_tw_unitdir}" CACHE PATH "Where systemd reads system units")

# The folder of the programs only the app and systemd start.
set(TW_INSTALL_PRIVATE_DIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/tarnwick")

# An install to another prefix would leave the policies and the unit
# naming programs that are not there.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"This build's polkit policies and systemd unit name its programs under \"
      \"${CMAKE_INSTALL_PREFIX}; configure it with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} \"
      \"to install there.\")
  endif()
")
