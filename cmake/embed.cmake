# Turns a binary file into a C++ source defining builtinSong and builtinSongSize.
# cmake -DINPUT=song.bin -DOUTPUT=song.cpp -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "#include \"data/builtin_song.h\"\n"
  "alignas(8) const uint8_t builtinSong[] = {\n${bytes}\n};\n"
  "const uint32_t builtinSongSize = ${size};\n")
