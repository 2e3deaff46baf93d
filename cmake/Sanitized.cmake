# The sanitized variant (KESTRO_SANITIZED_VARIANT, CI's choice): the program,
# its libraries and the simulator built a second time in the same tree with
# AddressSanitizer and UndefinedBehaviorSanitizer, under sanitized/ in the
# build tree. The tests compile once and link against both builds; ctest runs
# every test on each (the variant's under the label "sanitized").
#
# The whole-tree KESTRO_SANITIZE build does the same with one build per tree.

add_library(kestro_sanitizers INTERFACE)
target_compile_options(kestro_sanitizers INTERFACE
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g1)
target_link_options(kestro_sanitizers INTERFACE -fsanitize=address,undefined)

set(_out ${PROJECT_BINARY_DIR}/sanitized)

get_target_property(_sources kestro_core SOURCES)
add_library(kestro_core_san STATIC ${_sources})
target_include_directories(kestro_core_san PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestro_core_san PUBLIC kestro_warnings kestro_sanitizers kestro_ftdi ${CMAKE_DL_LIBS})

get_target_property(_sources kestro_simcore SOURCES)
add_library(kestro_simcore_san STATIC ${_sources})
target_include_directories(kestro_simcore_san PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestro_simcore_san PUBLIC kestro_warnings kestro_sanitizers)
set_target_properties(kestro_simcore_san PROPERTIES POSITION_INDEPENDENT_CODE ON)

get_target_property(_sources kestrosim SOURCES)
add_library(kestrosim_san SHARED ${_sources})
target_link_libraries(kestrosim_san PRIVATE kestro_simcore_san)
set_target_properties(kestrosim_san PROPERTIES OUTPUT_NAME kestrosim LIBRARY_OUTPUT_DIRECTORY ${_out}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(kestrosim_san PRIVATE -Wl,--exclude-libs,ALL)

get_target_property(_sources kestro_sim SOURCES)
add_library(kestro_sim_san STATIC ${_sources})
target_link_libraries(kestro_sim_san PUBLIC kestro_simcore_san kestro_core_san)
add_dependencies(kestro_sim_san kestrosim_san)

get_target_property(_sources kestro SOURCES)
get_target_property(_dir kestro SOURCE_DIR)
list(TRANSFORM _sources PREPEND ${_dir}/)
add_executable(kestro_san ${_sources})
target_link_libraries(kestro_san PRIVATE kestro_core_san kestro_sim_san)
target_compile_definitions(kestro_san PRIVATE KESTRO_VERSION="${PROJECT_VERSION}")
set_target_properties(kestro_san PROPERTIES OUTPUT_NAME kestro RUNTIME_OUTPUT_DIRECTORY ${_out})

foreach(_t kestro_core_san kestro_simcore_san kestrosim_san kestro_sim_san kestro_san)
  set_target_properties(${_t} PROPERTIES KESTRO_SANITIZED ON)
endforeach()
