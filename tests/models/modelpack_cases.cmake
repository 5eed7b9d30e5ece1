# Runs the model build tool on texts it must refuse, and on the face model it must take.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/not_storage.xml "this is not a model")
file(WRITE ${WORK}/no_stages.xml
  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade><stageType>BOOST</stageType></cascade>\n</opencv_storage>\n")
# The face model with a NUL byte inserted in its middle.
execute_process(COMMAND sh -c "head -c 20000 '${FACE}' > nul.xml && printf '\\000' >> nul.xml && tail -c +20001 '${FACE}' >> nul.xml"
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not write the NUL case")
endif()

# A model that reads but names a feature that does not exist.
file(READ ${FACE} face)
string(FIND "${face}" "<internalNodes>" at)
string(SUBSTRING "${face}" 0 ${at} head)
string(SUBSTRING "${face}" ${at} -1 tail)
string(REGEX REPLACE "^<internalNodes>([ \n\r\t]*)0 -1 [0-9]+ " "<internalNodes>\\10 -1 99999 " tail "${tail}")
file(WRITE ${WORK}/bad_feature.xml "${head}${tail}")

# Fuzz findings: texts that overflowed, threw, crashed or hung the reading.
file(GLOB fuzz_cases ${FUZZ}/*.xml ${FUZZ}/*.yaml)
list(LENGTH fuzz_cases fuzz_count)
if(fuzz_count LESS 12)
  message(FATAL_ERROR "fuzz cases missing in ${FUZZ}")
endif()

set(cases)
foreach(bad not_storage no_stages nul bad_feature)
  list(APPEND cases ${WORK}/${bad}.xml)
endforeach()
list(APPEND cases ${fuzz_cases})

# A refusal is exit code 1: a crash or a hang (stopped by the time limit) is a failure.
foreach(bad ${cases})
  get_filename_component(name ${bad} NAME)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${bad} ${WORK}/refused.cpp getBadModel
    RESULT_VARIABLE result ERROR_VARIABLE why TIMEOUT 60)
  if(NOT result STREQUAL "1")
    message(FATAL_ERROR "${name} was not refused cleanly: ${result} ${why}")
  endif()
  message(STATUS "${name} refused: ${why}")
endforeach()

execute_process(COMMAND ${EMULATOR} ${TOOL} ${FACE} ${WORK}/face.cpp getGoodModel RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the face model was refused")
endif()

# A failed write is a failure, the last one too (a short text is written only on closing).
foreach(input --absent ${FACE})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${input} /dev/full getFullModel
    RESULT_VARIABLE result ERROR_VARIABLE why)
  if(NOT result STREQUAL "1")
    message(FATAL_ERROR "writing ${input} to /dev/full was not refused: ${result} ${why}")
  endif()
endforeach()
