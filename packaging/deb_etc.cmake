# Run by CPack in the staged tree of the Debian package, before it is packed: the install rules put
# configuration files below the prefix (usr/etc/), where a prefix install wants them; Debian keeps
# them in /etc, as debian/conffiles names them.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(IS_DIRECTORY ${staged}/etc)
  file(RENAME ${staged}/etc ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc)
endif()
