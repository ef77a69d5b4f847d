# Checks the dynamic symbols of libzoprtobj.so: it exports exactly the members of its
# three classes (with their virtual tables and type information) and its free functions
# and data, and it imports PrtQuery and PrtSet from the spooler instead of defining them.
#
#   cmake -DLIBRARY=<path to libzoprtobj.so> -DNM=<nm> -P check_exports.cmake

if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "usage: cmake -DLIBRARY=... -DNM=... -P check_exports.cmake")
endif()

execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(classes "ZoPrtObj|ZoThreadControl|ZoQuickSetupThreadFn")
set(allowed
  "^(${classes})::"
  "^(vtable|typeinfo|typeinfo name) for (${classes})$"
  "^zo::Printer::"
  "^newZoPrtObj\\("
  "^zoPrtObjNew\\("
  "^twoByteSwap\\("
  "^fourByteSwap\\("
  "^SizeToString\\("
  "^StrCodeLevelToLong\\("
  "^ColOMVars$"
  "^AugOMVars$"
  # What a sanitizer build adds on its own.
  "^__(odr_)?asan"
  "^__ubsan"
  "^__sancov")

string(REPLACE "\n" ";" lines "${defined}")
set(names "")
set(unexpected "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND names "${name}")
  set(ok FALSE)
  foreach(pattern IN LISTS allowed)
    if(name MATCHES "${pattern}")
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND unexpected "${name}")
  endif()
endforeach()

set(failures "")
if(unexpected)
  string(REPLACE ";" "\n  " shown "${unexpected}")
  string(APPEND failures "exported although not part of the interface:\n  ${shown}\n")
endif()

# What must be there.
set(required
  "newZoPrtObj(ZoPrtObj*)"
  "zoPrtObjNew(unsigned int)"
  "twoByteSwap(unsigned short*)"
  "fourByteSwap(unsigned int*)"
  "ColOMVars"
  "AugOMVars"
  "vtable for ZoPrtObj"
  "vtable for ZoThreadControl"
  "vtable for ZoQuickSetupThreadFn"
  "typeinfo for ZoPrtObj"
  "typeinfo for ZoThreadControl"
  "typeinfo for ZoQuickSetupThreadFn"
  "ZoPrtObj::bidiQuery(unsigned int, void*, unsigned int, void**, unsigned int*)"
  "zo::Printer::poll()"
  "ZoPrtObj::bidiInitialize(int)"
  "ZoPrtObj::bidiQueryFullStatus(ZoPrtObj::PRINTERSTATUS*, OPERATORIVFLAGS*)"
  "ZoThreadControl::setZoThreadAction(ZoThreadControl::ZoThreadAction)"
  "ZoQuickSetupThreadFn::run()")
foreach(name IN LISTS required)
  list(FIND names "${name}" at)
  if(at EQUAL -1)
    string(APPEND failures "not exported: ${name}\n")
  endif()
endforeach()
set(factories 0)
foreach(name IN LISTS names)
  if(name MATCHES "^newZoPrtObj\\(")
    math(EXPR factories "${factories} + 1")
  endif()
  if(name MATCHES "^(SizeToString|StrCodeLevelToLong)\\(")
    set(found_${CMAKE_MATCH_1} TRUE)
  endif()
endforeach()
if(NOT factories EQUAL 2)
  string(APPEND failures "expected both newZoPrtObj factories, found ${factories}\n")
endif()
foreach(function SizeToString StrCodeLevelToLong)
  if(NOT found_${function})
    string(APPEND failures "not exported: ${function}\n")
  endif()
endforeach()

# The spooler's entry points are imported, never defined here.
foreach(entry PrtQuery PrtSet)
  list(FIND names "${entry}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "defines ${entry}, which belongs to the spooler\n")
  endif()
  if(NOT undefined MATCHES "U ${entry}\n")
    string(APPEND failures "does not import ${entry}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
list(LENGTH names count)
message(STATUS "${LIBRARY}: ${count} exported symbols, all part of the interface")
