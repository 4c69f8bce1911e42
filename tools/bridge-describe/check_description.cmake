# Regenerates the bridge description file into the build tree and fails when
# it differs from the committed one. -DTOOL, -DCOMMITTED, -DOUT, -DBUILD_DIR.
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bridge-describe failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${COMMITTED} ${OUT})
  message(FATAL_ERROR "${COMMITTED} is out of date; refresh it with:\n  cmake --build ${BUILD_DIR} --target refresh-bridge-description")
endif()
