# Turns a binary file into a C++ source defining an array and its size,
# by default builtinSong and builtinSongSize declared in data/builtin_song.h.
# With DEFLATE, the array holds the file as a gzip member instead (deflate,
# level 9, by CMake's own archive support, so that no other tool is needed, in
# the cross build too), with its time stamp zeroed so that builds are
# reproducible.
# cmake -DINPUT=song.bin -DOUTPUT=song.cpp [-DNAME=array -DHEADER=header.h] [-DDEFLATE=ON] -P embed.cmake
if(NOT NAME)
  set(NAME builtinSong)
endif()
if(NOT HEADER)
  set(HEADER data/builtin_song.h)
endif()
if(DEFLATE)
  file(ARCHIVE_CREATE OUTPUT ${OUTPUT}.gz PATHS ${INPUT} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
  file(READ ${OUTPUT}.gz hex HEX)
  file(REMOVE ${OUTPUT}.gz)
  # Bytes 4 to 7 of the gzip header: the modification time.
  string(SUBSTRING "${hex}" 0 8 magicAndFlags)
  string(SUBSTRING "${hex}" 16 -1 rest)
  set(hex "${magicAndFlags}00000000${rest}")
else()
  file(READ ${INPUT} hex HEX)
endif()
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "#include \"${HEADER}\"\n"
  "alignas(8) const uint8_t ${NAME}[] = {\n${bytes}\n};\n"
  "const uint32_t ${NAME}Size = ${size};\n")
