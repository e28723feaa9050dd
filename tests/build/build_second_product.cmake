# Builds the updater of a second product from this checkout, beside the
# build that runs the tests: the same sources and compilers, other product
# names (PRODUCT_ID, APP_DATA_NAME, LOCK_NAME), nothing but NativeUpdater.
# A build tree left by an earlier run is built again incrementally. Run with
# cmake -P.
cmake_minimum_required(VERSION 3.25)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
            "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
            -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCHMARKS=OFF -DTARVIK_BUILD_FUZZERS=OFF
            -DTARVIK_SANITIZE=OFF -DTARVIK_TSAN=OFF
            -DTARVIK_WITH_NETWORK=OFF -DTARVIK_UPDATER_ERROR_REPORTS=OFF
            "-DTARVIK_PRODUCT_ID=${PRODUCT_ID}" "-DTARVIK_APP_DATA_NAME=${APP_DATA_NAME}"
            "-DTARVIK_LAUNCHER_LOCK_NAME=${LOCK_NAME}"
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "the second product's build did not configure")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --target NativeUpdater --parallel ${JOBS}
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "the second product's updater did not build")
endif()
