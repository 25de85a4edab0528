# Tests of the name rules, the comparison methods, the image forms, files by
# their bytes, the similarity texts and the name and compare commands of vantrel-tool.
set(foundation_test_dir ${CMAKE_CURRENT_LIST_DIR})

vantrel_add_test(split_parser_test SOURCES ${foundation_test_dir}/split_parser_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(compare_test SOURCES ${foundation_test_dir}/compare_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(similarity_text_test SOURCES ${foundation_test_dir}/similarity_text_test.cpp
                 LIBS vantrel_core)
vantrel_add_test(image_forms_test SOURCES ${foundation_test_dir}/image_forms_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(frame_pipeline_test SOURCES ${foundation_test_dir}/frame_pipeline_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(file_io_test SOURCES ${foundation_test_dir}/file_io_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(image_size_test SOURCES ${foundation_test_dir}/image_size_test.cpp
                 LIBS vantrel_core GTest::gtest_main)
vantrel_add_test(vantrel_tool_test SOURCES ${foundation_test_dir}/vantrel_tool_test.cpp
                 LIBS Qt6::Core)
add_dependencies(vantrel_tool_test vantrel-tool)
