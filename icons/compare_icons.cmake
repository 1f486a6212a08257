# Redraws the icon set into WORK_DIR and fails when any committed file differs.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the icon generator failed: ${status}")
endif()
foreach(name 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/${name} ${WORK_DIR}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "icons/${name} is not what the generator draws; build tarn_icons")
  endif()
endforeach()
