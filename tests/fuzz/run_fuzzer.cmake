# Runs one fuzz target briefly for ctest:
#   cmake -D FUZZER=... -D SEEDS=dir -D WORK=dir -D RUNS=n -P run_fuzzer.cmake
# The seeds are copied into WORK/corpus first, so the run never writes to the repository; a
# crashing input is left in WORK.
foreach(variable FUZZER SEEDS WORK RUNS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_fuzzer.cmake: ${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")

# A fixed seed: the same code gives the same run, so a failure here can be repeated.
execute_process(
    COMMAND "${FUZZER}" -runs=${RUNS} -max_len=4096 -seed=1 -print_final_stats=1
            "-artifact_prefix=${WORK}/" "${WORK}/corpus"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(GLOB artifacts "${WORK}/crash-*" "${WORK}/leak-*" "${WORK}/timeout-*" "${WORK}/oom-*")
    message(FATAL_ERROR "${FUZZER} failed (${result}); input: ${artifacts}")
endif()
