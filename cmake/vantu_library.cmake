# vantu_library(folder DEPS ... PRIVATE_DEPS ...)
# One static library per source folder, made of every .cpp below it (a folder of headers
# only becomes an interface library) with the standard headers precompiled; includes are written
# from src/ ("fits/fits_card.hpp").
function(vantu_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(vantu_${folder} STATIC ${sources})
    target_include_directories(vantu_${folder} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(vantu_${folder} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    vantu_precompile_headers(vantu_${folder})
  else()
    add_library(vantu_${folder} INTERFACE)
    target_include_directories(vantu_${folder} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(vantu_${folder} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
