# The Debian package (cpack -G DEB; scripts/package makes the release one): its control fields,
# and what a Debian package carries beside the programs: the copyright file, the changelog and
# the man pages, compressed as Debian wants them, and lintian's overrides where one is justified.
# The programs, desktop entries, AppStream metainfo and icons are installed by their folders.

set(AUSCORA_MAINTAINER "" CACHE STRING
    "The package's maintainer, \"Name <address>\"; empty: DEBFULLNAME and DEBEMAIL, else git's \
user.name and user.email, else a placeholder")
set(AUSCORA_HOMEPAGE "" CACHE STRING "The project's home page (the package's Homepage field)")

# The maintainer as Debian's own tools find it (dch, dh_make), then as the person building.
set(auscora_maintainer "${AUSCORA_MAINTAINER}")
if(NOT auscora_maintainer AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(auscora_maintainer "$ENV{DEBEMAIL}")
  elseif(NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(auscora_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
if(NOT auscora_maintainer)
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_name
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_email
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(auscora_maintainer "${git_name} <${git_email}>")
    endif()
  endif()
endif()
set(auscora_placeholder_maintainer OFF)
if(NOT auscora_maintainer)
  set(auscora_maintainer "Auscora developers <auscora@localhost>")
  set(auscora_placeholder_maintainer ON)
endif()
message(STATUS "Package maintainer: ${auscora_maintainer}")

set(CPACK_PACKAGE_NAME auscora)
set(CPACK_PACKAGE_VENDOR "Auscora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record heart and lung sounds from a stethoscope or microphone")
set(CPACK_PACKAGE_DESCRIPTION "\
Auscora records heart and lung sounds from an electronic stethoscope, or any
microphone, on an ordinary computer: in one window the clinician enters the
patient's name, picks the organ, the input device, the length of the
recording and a low-pass cutoff, and watches the live sound and heart rate.
Each recording is saved as a pair of WAV files at 8000 samples per second,
raw and filtered (mains hum removed, low-passed), with a JSON file of its
details and of what the analysis found: of a heart recording the heart
sounds (S1, S2), the heart rate and whether a murmur is heard, of a lung
recording whether wheezes or crackles are heard, as a screening aid.

The package holds three programs: auscora, the recorder; auscora-review,
which lists, plays and shows saved recordings (waveform, spectrogram, heart
sounds) and exports their marks; and auscora-analyze, which runs the same
analysis over recordings on disk and prints one line of JSON per file.")
set(CPACK_PACKAGE_CONTACT "${auscora_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${auscora_maintainer}")
if(AUSCORA_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${AUSCORA_HOMEPAGE}")
endif()
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps derives the runtime dependencies (Qt 6, QCustomPlot for Qt 6, PortAudio) from the
# libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
# Stripped when packaged; as dh_strip does, the compilers' .comment and .note sections go too
# (below, after the programs' own install rules).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The changelog (signed by the maintainer), and the man pages from docs/man, gzipped -9n
# (reproducibly: no name, no time in the header). scripts/package builds this target with the
# programs.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(package_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${package_dir}/changelog @ONLY)
set(compressed "")
foreach(source IN ITEMS ${package_dir}/changelog
                        ${PROJECT_SOURCE_DIR}/docs/man/auscora.1
                        ${PROJECT_SOURCE_DIR}/docs/man/auscora-review.1
                        ${PROJECT_SOURCE_DIR}/docs/man/auscora-analyze.1)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${package_dir}/gz/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${package_dir}/gz/${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${package_dir}/gz/${name}
      DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${package_dir}/gz/${name}.gz)
endforeach()
add_custom_target(auscora_package_files ALL DEPENDS ${compressed})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${package_dir}/gz/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${package_dir}/gz/auscora.1.gz ${package_dir}/gz/auscora-review.1.gz
              ${package_dir}/gz/auscora-analyze.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(CMAKE_STRIP)
  foreach(program IN ITEMS auscora auscora-review auscora-analyze)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
            COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# lintian's override, with its reason, for the one thing that cannot be put right here: a package
# built where no maintainer is known carries a placeholder address.
if(auscora_placeholder_maintainer)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-maintainer
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME auscora)
endif()
