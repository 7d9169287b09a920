# Turns a binary file into a C++ source defining an array and its size,
# by default builtinSong and builtinSongSize declared in data/builtin_song.h.
# cmake -DINPUT=song.bin -DOUTPUT=song.cpp [-DNAME=array -DHEADER=header.h] -P embed.cmake
if(NOT NAME)
  set(NAME builtinSong)
endif()
if(NOT HEADER)
  set(HEADER data/builtin_song.h)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "#include \"${HEADER}\"\n"
  "alignas(8) const uint8_t ${NAME}[] = {\n${bytes}\n};\n"
  "const uint32_t ${NAME}Size = ${size};\n")
