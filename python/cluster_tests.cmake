# Tests of orv.cluster: pytest against local Dask clusters of worker
# processes, run by Debian's interpreter (it has numpy, pytest and Dask).
set(ORV_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with numpy, pytest and distributed")
execute_process(COMMAND ${ORV_PYTHON} -c "import numpy, pytest, distributed"
  RESULT_VARIABLE orv_cluster_python_missing OUTPUT_QUIET ERROR_QUIET)
if(orv_cluster_python_missing)
  message(STATUS "orv.cluster tests skipped: ${ORV_PYTHON} lacks numpy, pytest or distributed")
elseif(TARGET orv_cli)
  foreach(name cluster cluster_failover)
    add_test(NAME python.test_${name}
      COMMAND ${ORV_PYTHON} -m pytest -q -p no:cacheprovider
              -W "ignore:make_current is deprecated:DeprecationWarning"
              --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-${name}
              ${CMAKE_CURRENT_LIST_DIR}/tests/test_${name}.py)
    set_tests_properties(python.test_${name} PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "PYTHONPATH=${CMAKE_CURRENT_LIST_DIR};ORV_LIBRARY=$<TARGET_FILE:orv>;ORV_COMMAND=$<TARGET_FILE:orv_cli>")
  endforeach()
endif()
