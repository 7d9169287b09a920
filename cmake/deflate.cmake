# Compresses a file into a gzip member (deflate, level 9) with CMake's own
# archive support, so that no other tool is needed, in the cross build too.
# cmake -DINPUT=song.bin -DOUTPUT=song.bin.gz -P deflate.cmake
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${INPUT} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
