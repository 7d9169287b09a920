# One manual page from a tool's --help and --version, by help2man:
#   cmake -DHELP2MAN=... -DTOOL=path -DNAME=render -DSUMMARY=... -DBUILD=dir -DOUT=render.1 -P man_page.cmake
# A tool's help may name the folder it found its instrument sets in, which in
# the build tree is the build's own; the page names the installed one.
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY} --output=${OUT}.tmp ${TOOL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${NAME}")
endif()
file(READ ${OUT}.tmp page)
string(REPLACE "${BUILD}/share/quillet" "PREFIX/share/quillet" page "${page}")
file(WRITE ${OUT} "${page}")
file(REMOVE ${OUT}.tmp)
