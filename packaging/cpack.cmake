# The Debian package zelvo-control: everything `cmake --install` puts under the prefix, installed
# below /usr, with stripped programs and dependencies computed from the programs (shlibdeps).
# Made by scripts/package as build/zelvo-control_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo-control)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZELVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel, SiLA 2 service and tools for Zelvo laboratory shakers")
# Debian shows the description as it stands, so its lines are broken here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "VaronControl runs a Zelvo shaker attached to a serial port: it sets run time,"
  "speed, acceleration and temperature, starts and stops runs, opens and closes"
  "the clamp, and shows the instrument's status and live values. The launcher"
  "varoncontrol keeps each user's settings and logs in a folder of their own."
  ""
  "zelvo_sila_server serves an instrument to SiLA 2 clients (schedulers, LIMS)"
  "over gRPC with TLS and announces itself by DNS-SD. The service"
  "zelvo-sila@.service runs one server per instrument as the system user zelvo:"
  "a udev rule starts it when a Zelvo instrument is plugged in and stops it when"
  "the instrument is unplugged; /etc/zelvo/sila holds the settings of each."
  ""
  "The Python module zelvo drives instruments from scripts. zelvo_runs lists,"
  "exports and plots the record that every run leaves. zelvo_lab shows every"
  "shaker's SiLA server on one live web page (the service zelvo-lab.service)."
  "The package also holds"
  "device_kernel, the console program of the device kernel, the kernel library"
  "for embedding with its CMake package, and zelvo_sim, a simulated instrument"
  "on a pseudo-terminal for trying the programs without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module (when built) needs the interpreter it was built for; shlibdeps cannot see that.
set(package_depends ${ZELVO_PYTHON_PACKAGE_DEPENDS})
if(ZELVO_BUILD_SILA)
  # The SiLA service: postinst makes its system user with systemd-sysusers, prerm stops its
  # instances, postrm has systemd and udev forget it; its example configuration is kept.
  list(APPEND package_depends "systemd | systemd-sysusers")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
      ${PROJECT_SOURCE_DIR}/packaging/debian/postrm ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
endif()
if(package_depends)
  list(JOIN package_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
# Configuration files are installed below the prefix's etc/; Debian keeps them in /etc.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_etc.cmake)
# The panel's font is Calibri; Carlito has its metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-crosextra-carlito)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
