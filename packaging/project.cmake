# Read by CPack for each run (CPACK_PROJECT_CONFIG_FILE). The kit's package carries the
# kit's own version, the one its CMake package and pkg-config file state, so a door writer
# asks find_package(doorkit 13.09) for what libdoorkit-dev 13.09.02 installed; the door's
# package keeps the door's. CPack packs one component at a time and names it in
# CPACK_DEB_PACKAGE_COMPONENT just before; the version is chosen then.
macro(vantorama_package_version AVariable AAccess AValue)
  if("${AAccess}" STREQUAL "MODIFIED_ACCESS")
    if("${AValue}" STREQUAL "dev")
      set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_DOORKIT_VERSION}")
    else()
      unset(CPACK_DEBIAN_PACKAGE_VERSION)
    endif()
  endif()
endmacro()
variable_watch(CPACK_DEB_PACKAGE_COMPONENT vantorama_package_version)
