# hostlet_windows_resources(<target>)
#   Links the application manifest and the version resource of packaging/windows/ into <target>,
#   filled from the identity in CMakeLists.txt (the product name, the version, the bundle identifier).
#   MSVC and clang-cl compile the script themselves; the Zig cross build, which has no resource
#   compiler, compiles it with llvm-rc and links the COFF object that llvm-cvtres makes of it
#   (cmake/windows-cross.cmake names both and the target machine).
function(hostlet_windows_resources target)
  set(HOSTLET_WINDOWS_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  string(REPLACE "." "," HOSTLET_WINDOWS_VERSION_COMMAS "${HOSTLET_WINDOWS_VERSION}")
  set(folder "${CMAKE_BINARY_DIR}/windows-resources")
  set(HOSTLET_MANIFEST "${folder}/${HOSTLET_PRODUCT_NAME}.manifest")
  set(script "${folder}/${HOSTLET_PRODUCT_NAME}.rc")
  set(templates "${PROJECT_SOURCE_DIR}/packaging/windows")
  configure_file("${templates}/MorvexHostlet.manifest.in" "${HOSTLET_MANIFEST}" @ONLY)
  configure_file("${templates}/MorvexHostlet.rc.in" "${script}" @ONLY)
  if(MSVC)
    # The linker would add a manifest of its own beside ours.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
    target_sources(${target} PRIVATE "${script}")
    return()
  endif()
  if(NOT HOSTLET_LLVM_RC OR NOT HOSTLET_LLVM_CVTRES OR NOT HOSTLET_WINDOWS_MACHINE)
    message(FATAL_ERROR "${target}: the resources need HOSTLET_LLVM_RC, HOSTLET_LLVM_CVTRES and "
                        "HOSTLET_WINDOWS_MACHINE (cmake/windows-cross.cmake)")
  endif()
  # Relative names only: both tools read an argument that starts with '/' as an option, so an
  # absolute path such as /data/… or /usr/… would be taken for /d or /u.
  set(name "${HOSTLET_PRODUCT_NAME}")
  add_custom_command(
    OUTPUT "${folder}/${name}.res.obj"
    COMMAND ${HOSTLET_LLVM_RC} /nologo /no-preprocess /FO "${name}.res" "${name}.rc"
    COMMAND ${HOSTLET_LLVM_CVTRES} /NOLOGO /MACHINE:${HOSTLET_WINDOWS_MACHINE} "/OUT:${name}.res.obj" "${name}.res"
    WORKING_DIRECTORY "${folder}"
    DEPENDS "${script}" "${HOSTLET_MANIFEST}"
    COMMENT "Compiling the manifest and version resource of ${target}")
  target_sources(${target} PRIVATE "${folder}/${HOSTLET_PRODUCT_NAME}.res.obj")
endfunction()
