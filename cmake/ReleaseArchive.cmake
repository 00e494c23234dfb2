# cmake -DSTAGE=dir -DFOLDER=name -DARCHIVE=file.tar.gz -DEPOCH=seconds -P ReleaseArchive.cmake
# Packs STAGE/FOLDER into ARCHIVE with the same bytes wherever and whenever
# it is made: members sorted by name, owned by root, every time EPOCH, the
# modes fixed (programs 755, the rest 644), and no name or time in gzip's
# header.
execute_process(
  COMMAND tar --format=gnu --sort=name --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
    --mode=u=rwX,go=rX -cf - -C ${STAGE} ${FOLDER}
  COMMAND gzip -9n
  OUTPUT_FILE ${ARCHIVE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Packing ${ARCHIVE} failed: ${failed}")
endif()
