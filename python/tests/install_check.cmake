# Installs the package as the README's set-up does (cmake --install --component python), but
# under a scratch DESTDIR, and imports it from there with no build tree on the path.
file(REMOVE_RECURSE ${DEST})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DEST} ${CMAKE_COMMAND} --install ${BUILD} --component python
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install --component python failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${DEST}${SITE} PYTHONNOUSERSITE=1
  ${PYTHON} -c "import proxsim, sys; assert proxsim.__file__.startswith(sys.argv[1]), proxsim.__file__; print(proxsim.run_sheet(sys.argv[2]).intensity.shape)"
  ${DEST} ${EXAMPLE}
  WORKING_DIRECTORY ${DEST} RESULT_VARIABLE imported)
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "the installed package does not import")
endif()
