# The build tree mirrors the installed program folder: programs and plug-in libraries
# land under <build>/bin exactly as they are laid out once installed.
set(KV_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
set(KV_INSTALL_PROGRAM_DIR lib/koraveltra)

# kv_place_program(target [SUBDIR dir]): put a program or plug-in library into the
# program folder (optionally a sub-folder) and install it there.
function(kv_place_program target)
  cmake_parse_arguments(ARG "" "SUBDIR" "" ${ARGN})
  set(dir ${KV_PROGRAM_DIR})
  set(installDir ${KV_INSTALL_PROGRAM_DIR})
  if(ARG_SUBDIR)
    set(dir ${dir}/${ARG_SUBDIR})
    set(installDir ${installDir}/${ARG_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    PREFIX "")
  install(TARGETS ${target} RUNTIME DESTINATION ${installDir} LIBRARY DESTINATION ${installDir})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT ARG_SUBDIR)
    # A link in <prefix>/bin for each program.
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK \"../${installDir}/${target}\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\" SYMBOLIC)")
  endif()
endfunction()
