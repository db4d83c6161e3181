# The Debian package zelvo-control: everything `cmake --install` puts under the prefix, installed
# below /usr, with stripped programs and dependencies computed from the programs (shlibdeps).
# Made by scripts/package as build/zelvo-control_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo-control)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZELVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for Zelvo laboratory shakers")
# Debian shows the description as it stands, so its lines are broken here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "VaronControl runs a Zelvo shaker attached to a serial port: it sets run time,"
  "speed, acceleration and temperature, starts and stops runs, opens and closes"
  "the clamp, and shows the instrument's status and live values. The launcher"
  "varoncontrol keeps each user's settings and logs in a folder of their own."
  ""
  "The package also holds device_kernel, the console program of the device"
  "kernel, the kernel library for embedding with its CMake package, and"
  "zelvo_sim, a simulated instrument on a pseudo-terminal for trying the panel"
  "without hardware, and zelvo_runs, which lists, exports and plots the record"
  "that every run leaves.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module (when built) needs the interpreter it was built for; shlibdeps cannot see that.
if(ZELVO_PYTHON_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${ZELVO_PYTHON_PACKAGE_DEPENDS})
endif()
# The panel's font is Calibri; Carlito has its metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-crosextra-carlito)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
