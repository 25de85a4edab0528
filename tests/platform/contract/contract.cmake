# The contracts every platform backend must meet, built into each backend's
# test program, which runs them with a driver of its own. The suites are
# object libraries, so that the tests they register are linked in whole; one
# a suite, as a program must instantiate every suite it holds.
add_library(platform_contract_support STATIC ${CMAKE_CURRENT_LIST_DIR}/contract_support.cpp)
target_include_directories(platform_contract_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_contract_support PUBLIC vantrel_platform GTest::gtest)
foreach(suite keyboard window_system)
  add_library(platform_${suite}_contract OBJECT ${CMAKE_CURRENT_LIST_DIR}/${suite}_contract.cpp)
  target_link_libraries(platform_${suite}_contract PUBLIC platform_contract_support)
endforeach()
