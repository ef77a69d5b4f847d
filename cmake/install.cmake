# Installs the library, the platform modules it needs, its headers, a CMake package
# (find_package(zoprtobj) gives zoprtobj::zoprtobj and zoprtobj::spooler, the spooler's
# port configuration for applications) and the pkg-config modules zoprtobj and
# zoprtobj-spooler (which zoprtobj requires, so its line serves both).
include(CMakePackageConfigHelpers)

install(TARGETS zoprtobj zoprtobj_headers zo_classlib zo_spooler zo_utils zo_zoprm
        EXPORT zoprtobjTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY zoprtobj/include/zoprtobj host/classlib/include/classlib
                  host/spooler/include/spooler host/zoutils/include/zoutils
                  host/zoprm/include/zoprm
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zoprtobjTargets NAMESPACE zoprtobj::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zoprtobj)
configure_package_config_file(cmake/zoprtobjConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zoprtobjConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zoprtobj)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zoprtobjConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zoprtobjConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zoprtobjConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zoprtobj)
# The pkg-config file finds the prefix from its own place, so that the tree can be
# installed with `cmake --install --prefix` anywhere and moved afterwards.
file(RELATIVE_PATH ZO_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/zoprtobj.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zoprtobj.pc @ONLY)
configure_file(cmake/zoprtobj-spooler.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zoprtobj-spooler.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zoprtobj.pc ${CMAKE_CURRENT_BINARY_DIR}/zoprtobj-spooler.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The simulated printer and its sim: converter are part of the package: with no ports
# file, the embedded default serves port SIM1 of localhost from them, so an application
# works without any set-up. The converter (see cmake/converters.cmake) is installed to
# lib/zoprt/converters beside the spooler; the simulator's library goes beside the others
# (it is no part of the interface that applications link).
install(TARGETS zo_printersim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
