# cmake -DINPUT=file -DOUTPUT=file.gz -P Gzip.cmake
# Compresses one file the way Debian wants it: best compression, no name or
# time stamp in the header, so the same input always gives the same bytes.
find_program(gzip_program gzip)
if(gzip_program)
  execute_process(COMMAND ${gzip_program} -9nc ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${INPUT} failed: ${result}")
  endif()
else()
  # Without gzip the header carries the time of day; the file is still valid.
  file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${INPUT} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
endif()
