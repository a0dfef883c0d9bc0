# SPDX-License-Identifier: Apache-2.0
# Writes the command-line fuzzer's dictionary: the entries of STATIC, then
# every word of the program's --help that starts with a dash, alone and
# between NULs (the fuzzer's word separator), once each.
#   cmake -DPROGRAM=skorvan -DSTATIC=cmdline_fuzzer.dict -DOUT=out.dict -P help_words.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with status ${status}")
endif()
# Brackets and semicolons would bend CMake's lists: spaces for them first.
string(REGEX REPLACE "[][;]" " " help "${help}")
string(REGEX MATCHALL "[^-a-zA-Z0-9]-[-a-z]+" words " ${help}")
set(entries "")
foreach(word IN LISTS words)
  string(SUBSTRING "${word}" 1 -1 word)
  list(APPEND entries "${word}")
endforeach()
list(REMOVE_DUPLICATES entries)
list(LENGTH entries count)
if(count LESS 8)
  message(FATAL_ERROR "only ${count} words in ${PROGRAM} --help")
endif()
file(READ "${STATIC}" text)
string(APPEND text "# The words of --help.\n")
foreach(word IN LISTS entries)
  string(APPEND text "\"${word}\"\n\"\\x00${word}\\x00\"\n")
endforeach()
file(WRITE "${OUT}" "${text}")
