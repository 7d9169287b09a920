# cmake -DRENDER=render -DDIGEST=render_digest -DOUT=dir -P render_tool.cmake
# The render tool's command line: help, usage errors (2), bad input (1, no
# output left behind, an existing target kept), WAV and raw output, the
# default length, the refill region, and the progress bar on a terminal.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

set(failures "")
macro(fail what)
  string(APPEND failures "  ${what}\n")
endmacro()

# run(<expected status> <stderr must match> args...): runs render, checks the
# status and (when not empty) that stderr matches the pattern.
function(run expected pattern)
  execute_process(COMMAND ${RENDER} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected}")
    set(failures "${failures}  render ${ARGN}: status ${status}, expected ${expected}; stderr: ${err}\n" PARENT_SCOPE)
  elseif(NOT pattern STREQUAL "" AND NOT err MATCHES "${pattern}")
    set(failures "${failures}  render ${ARGN}: stderr \"${err}\" does not match \"${pattern}\"\n" PARENT_SCOPE)
  endif()
  set(lastOut "${out}" PARENT_SCOPE)
  set(lastErr "${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${DIGEST} ${OUT}/b.raw ${OUT}/f.raw ${OUT}/fixture.bin RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DIGEST} ended with status ${status}")
endif()

# Help on stdout, status 0.
run(0 "" --help)
if(NOT lastOut MATCHES "Usage: render" OR NOT lastOut MATCHES "--region")
  fail("--help does not print the usage")
endif()

# Usage errors: status 2, nothing written.
run(2 "--output is required" --frames 10)
run(2 "excludes" -o ${OUT}/x.wav --frames 10 --seconds 1)
run(2 "region" -o ${OUT}/x.wav --region 0)
run(2 "" -o ${OUT}/x.wav --no-such-option)
if(EXISTS ${OUT}/x.wav)
  fail("a usage error left an output file")
endif()

# Bad input: status 1, the file named, no output and no temporary file left,
# an existing target kept as it was.
file(WRITE ${OUT}/garbage.bin "not a song container")
file(WRITE ${OUT}/kept.wav "kept")
run(1 "garbage.bin: container: " ${OUT}/garbage.bin -o ${OUT}/kept.wav)
run(1 "missing.bin: cannot read" ${OUT}/missing.bin -o ${OUT}/none.wav)
file(READ ${OUT}/kept.wav kept)
if(NOT kept STREQUAL "kept")
  fail("a rejected song replaced the existing output")
endif()
file(GLOB leftovers ${OUT}/*.tmp-* ${OUT}/none.wav)
if(leftovers)
  fail("a rejected song left files behind: ${leftovers}")
endif()
run(1 "cannot create" --frames 10 -o ${OUT}/no/such/folder/x.wav)

# WAV: 44-byte header, 16-bit stereo at 44100 Hz, then the frames; raw: the
# same frames without a header, the same bytes as the shared render loop.
# (Lengths are whole blocks: a shorter last block would not dispatch the
# Events that fall after its end.)
run(0 "" --frames 1024 -o ${OUT}/short.wav)
file(SIZE ${OUT}/short.wav size)
file(READ ${OUT}/short.wav header LIMIT 44 HEX)
if(NOT size EQUAL 4140 OR NOT header MATCHES "^52494646.*57415645666d7420100000000100020044ac000010b1020004001000")
  fail("short.wav is ${size} bytes with header ${header}")
endif()
run(0 "" --raw --frames 1024 -o ${OUT}/short.raw)
file(READ ${OUT}/short.raw raw HEX)
file(READ ${OUT}/short.wav wavData OFFSET 44 HEX)
file(READ ${OUT}/b.raw digest LIMIT 4096 HEX)
if(NOT raw STREQUAL wavData OR NOT raw STREQUAL digest)
  fail("the raw frames differ from the WAV data or from the shared render loop")
endif()
run(0 "" --raw --seconds 0.5 -o ${OUT}/half.raw)
file(SIZE ${OUT}/half.raw size)
if(NOT size EQUAL 88200)
  fail("--seconds 0.5 wrote ${size} bytes")
endif()

# The refill region: whole blocks change nothing, other sizes move the block
# boundaries and so the sound.
run(0 "" ${OUT}/fixture.bin --raw --frames 44032 --region 1024 -o ${OUT}/r1024.raw)
run(0 "" ${OUT}/fixture.bin --raw --frames 44032 --region 300 -o ${OUT}/r300.raw)
file(READ ${OUT}/f.raw fixture LIMIT 176128 HEX)
file(READ ${OUT}/r1024.raw r1024 HEX)
file(READ ${OUT}/r300.raw r300 HEX)
if(NOT r1024 STREQUAL fixture)
  fail("--region 1024 renders differently from regions of 256")
endif()
if(r300 STREQUAL fixture)
  fail("--region 300 renders like regions of 256")
endif()

# Without a length: the song's Events, then its tail up to the last sound;
# the trailing silence is not written.
run(0 "" ${OUT}/fixture.bin --raw -o ${OUT}/whole.raw)
file(SIZE ${OUT}/whole.raw size)
math(EXPR lastFrame "${size} / 4 - 1")
math(EXPR lastFrameOffset "${size} - 4")
file(READ ${OUT}/whole.raw tail OFFSET ${lastFrameOffset} HEX)
file(READ ${OUT}/whole.raw head LIMIT 176128 HEX)
# The fixture song's last Event is at about 3.2 s; its echoes last a few seconds.
if(lastFrame LESS 141120 OR lastFrame GREATER 1323000 OR tail STREQUAL "00000000" OR NOT head STREQUAL fixture)
  fail("the default length gives ${size} bytes ending in ${tail}")
endif()

# The progress bar appears on a terminal only (the level report is there in
# any case).
if(lastErr MATCHES "rendering|%" OR NOT lastErr MATCHES "^render: level: ")
  fail("render wrote \"${lastErr}\" to a stderr that is not a terminal")
endif()
find_program(SCRIPT script)
if(SCRIPT)
  execute_process(COMMAND ${SCRIPT} -qec "${RENDER} --seconds 30 -o ${OUT}/tty.wav" /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE tty ERROR_VARIABLE ttyErr)
  if(NOT status EQUAL 0 OR NOT tty MATCHES "rendering \\[[#.]+\\] +[0-9]+%")
    fail("no progress bar on a terminal (status ${status}): ${tty}${ttyErr}")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "render tool:\n${failures}(files in ${OUT})")
endif()
file(REMOVE_RECURSE ${OUT})
