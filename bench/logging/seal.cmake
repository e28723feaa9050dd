# Seals per second for a short and a 1 KiB protected line, with hex encoding
# of the same bytes alone as the floor any sealer pays; included from
# bench/logging/CMakeLists.txt.
add_executable(seal_bench ${CMAKE_CURRENT_LIST_DIR}/seal_bench.cpp)
target_link_libraries(seal_bench PRIVATE tarvik_protect benchmark::benchmark)
tarvik_apply_options(seal_bench)
