# What `cmake --install` puts under the prefix: the program, the extension
# SDK (header, pkg-config file, CMake package), the man page, the manual and
# the examples.

set(PELK_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelk)
set(PELK_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelk)

install(TARGETS pelk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Release installs drop the symbol table and the debug information.  The
# dynamic symbol table stays: it holds the extension interface.
install(CODE "
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES \"^(Release|MinSizeRel)\$\" AND NOT CMAKE_INSTALL_DO_STRIP)
    set(pelk_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:pelk>\")
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
      set(pelk_program \"\$ENV{DESTDIR}${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:pelk>\")
    endif()
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${pelk_program}\" RESULT_VARIABLE pelk_strip_status)
    if(NOT pelk_strip_status EQUAL 0)
      message(FATAL_ERROR \"could not strip \${pelk_program}\")
    endif()
  endif()
")

install(FILES src/native/pelk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(Pelk) gives the imported target Pelk::extension.
include(CMakePackageConfigHelpers)
install(TARGETS pelk_extension EXPORT PelkTargets)
install(EXPORT PelkTargets NAMESPACE Pelk:: DESTINATION ${PELK_CMAKEDIR})
configure_package_config_file(cmake/PelkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelkConfig.cmake INSTALL_DESTINATION ${PELK_CMAKEDIR})
# Same major version; the pointer size must match the interpreter's, since
# the library is loaded into it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PelkConfig.cmake ${PROJECT_BINARY_DIR}/PelkConfigVersion.cmake
  DESTINATION ${PELK_CMAKEDIR})

# pelk.pc and the man page name installed paths, so they are written when
# the prefix is known: `cmake --install --prefix` may change it after
# configuration.  PELK_FULL_<dir> is the absolute folder, PELK_PC_<dir> the
# same relative to the pkg-config variable ${prefix} where it lies inside it.
set(pelk_generate "set(PELK_VERSION ${PROJECT_VERSION})\n")
foreach(dir BINDIR INCLUDEDIR LIBDIR DOCDIR CMAKEDIR)
  if(DEFINED PELK_${dir})
    set(path ${PELK_${dir}})
  else()
    set(path ${CMAKE_INSTALL_${dir}})
  endif()
  if(IS_ABSOLUTE "${path}")
    string(APPEND pelk_generate "set(PELK_FULL_${dir} [=[${path}]=])\n"
                                "set(PELK_PC_${dir} [=[${path}]=])\n")
  else()
    string(APPEND pelk_generate "set(PELK_FULL_${dir} \"\${CMAKE_INSTALL_PREFIX}/${path}\")\n"
                                "set(PELK_PC_${dir} [=[\${prefix}/${path}]=])\n")
  endif()
endforeach()
string(APPEND pelk_generate
  "configure_file([=[${PROJECT_SOURCE_DIR}/cmake/pelk.pc.in]=] [=[${PROJECT_BINARY_DIR}/pelk.pc]=] @ONLY)\n"
  "configure_file([=[${PROJECT_SOURCE_DIR}/docs/pelk.1.in]=] [=[${PROJECT_BINARY_DIR}/pelk.1]=] @ONLY)\n")
install(CODE "${pelk_generate}")
install(FILES ${PROJECT_BINARY_DIR}/pelk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/pelk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The manual: every page of docs/ (read when installing, so new pages are
# included without reconfiguring), and the examples with the extension's
# source, which builds on its own against the installed SDK.
install(FILES README.md DESTINATION ${PELK_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${PELK_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${PELK_DOCDIR}/examples)
