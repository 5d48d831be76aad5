# target_sources(quillora_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/File.cpp)
target_sources(quillora_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SyntheticKeyLedger.cpp)
target_sources(quillora_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/X11ModifierKeySource.cpp)
target_sources(quillora_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/X11KeySynthesizer.cpp)
