# zo_add_converter(NAME SOURCES...): a protocol-converter library, libzoconv-NAME.so, that the
# spooler loads by URI scheme. It is built into the folder "zoprt/converters" beside the
# spooler's own library, where the spooler looks for it, and installed to the same place
# relative to the installed spooler. The target is named zo_converter_NAME.
function(zo_add_converter name)
  set(target zo_converter_${name})
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE zo_spooler zo_warnings)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME "zoconv-${name}"
    LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:zo_spooler>/zoprt/converters"
    INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zoprt/converters)
endfunction()
