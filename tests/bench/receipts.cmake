add_executable(receipts_bench ${CMAKE_CURRENT_LIST_DIR}/receipts/receipts_bench.cpp)
target_link_libraries(receipts_bench PRIVATE till_receipts benchmark::benchmark)
