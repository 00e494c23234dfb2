# The source tarball of the release, talvek-<version>.tar.gz: the files that
# the commit tracks, under talvek-<version>/, from which the RPM and Arch
# recipes (packaging/) build. git archive takes them from the commit, not
# from the work tree, and ReleaseArchive.cmake packs them as it packs the
# other tarballs: the same bytes from any checkout path, under any umask and
# time zone. Included by Release.cmake, whose ${epoch}, ${stage}, ${dist},
# ${base} and ${files} it uses.
if(NOT GIT_FOUND OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  message(FATAL_ERROR "The source tarball holds the files of the last commit: make the release "
    "from a git checkout")
endif()
set(source_archive ${dist}/${base}.tar.gz)
add_custom_target(release-source ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/source ${stage}/source.tar
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/source ${dist}
  COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar
    --output=${stage}/source.tar HEAD
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage}/source ${CMAKE_COMMAND} -E tar xf ../source.tar
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/${base}
  COMMAND ${CMAKE_COMMAND} -E rename ${stage}/source ${stage}/${base}
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DFOLDER=${base} -DARCHIVE=${source_archive}
    -DEPOCH=${epoch} -P ${CMAKE_CURRENT_LIST_DIR}/ReleaseArchive.cmake
  COMMENT "Packing ${base}.tar.gz"
  VERBATIM)
list(APPEND files ${source_archive})
unset(source_archive)
