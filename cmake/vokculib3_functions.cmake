# CMake functions for programs built on vokculib3, on either backend.
#
#   vokculib3_add_executable(<name> [WIN32] [EXCLUDE_FROM_ALL] <sources>...)
#   vokculib3_add_library(<name> [STATIC|SHARED|OBJECT] [EXCLUDE_FROM_ALL] <sources>...)
#       add_executable / add_library, then vokculib3_cuda_sources(<name>), linked to
#       vokculib3::vokcuda (for a library, also for the library's users).
#
#   vokculib3_cuda_sources(<target> [<sources>...])
#       Builds the listed sources of <target>, by default all its .cu sources, as CUDA:
#       cuda backend: nvcc, separable compilation, and for executables and shared libraries one
#                     device link that resolves the device symbols of everything linked in.
#       host backend: each source is rewritten at build time (its triple-chevron launches become
#                     the emulator's launch, every line keeping its number) and the result is
#                     compiled as C++, with the source's own directory searched for #include "..."
#                     and the emulator's headers (its cuda_runtime.h) ahead of any toolkit's.
#       Call it in the directory that creates <target>.
#
# The including scope sets VOKCU_BACKEND (host or cuda) first.
include_guard(GLOBAL)

set_property(GLOBAL PROPERTY VOKCULIB3_BACKEND "${VOKCU_BACKEND}")

# The real name of a target given by its vokculib3:: name: the aliased one in a build tree, the
# imported one in an installed package.
function(_vokculib3_target out name)
  get_target_property(real ${name} ALIASED_TARGET)
  if(real)
    set(${out} ${real} PARENT_SCOPE)
  else()
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# The form of earlier releases, vokculib3_cuda_sources(<files>...): marks the language only.
# The library's own sources use it: they launch with vokcuda::launch and need no rewrite.
function(_vokculib3_source_language)
  get_property(backend GLOBAL PROPERTY VOKCULIB3_BACKEND)
  if(backend STREQUAL "cuda")
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()

# The options that load the vokcu-cbs pass plugin into the compiler of the rewritten sources, so
# that barrier kernels run as compiled block loops: only when the compiler is the clang whose
# LLVM major the plugin was built for (a plugin of another LLVM is never loaded), and VOKCU_CBS is
# not OFF. Empty otherwise: the kernels run on fibers.
function(_vokculib3_cbs_options out_options out_plugin)
  set(${out_options} "" PARENT_SCOPE)
  get_property(plugin GLOBAL PROPERTY VOKCULIB3_CBS_PLUGIN)
  get_property(major GLOBAL PROPERTY VOKCULIB3_CBS_LLVM_MAJOR)
  string(TOUPPER "${VOKCU_CBS}" mode)
  if(NOT plugin OR mode STREQUAL "OFF" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  string(REGEX MATCH "^[0-9]+" cxx_major "${CMAKE_CXX_COMPILER_VERSION}")
  if(NOT cxx_major STREQUAL major)
    get_property(told GLOBAL PROPERTY _VOKCULIB3_CBS_TOLD)
    if(NOT told)
      message(STATUS "vokculib3: barrier kernels run on fibers: the block-loop plugin is built for clang ${major}, "
                     "the compiler is clang ${cxx_major}")
      set_property(GLOBAL PROPERTY _VOKCULIB3_CBS_TOLD ON)
    endif()
    return()
  endif()
  set(${out_options} "-fpass-plugin=${plugin};-DVOKCUEMU_CBS=1" PARENT_SCOPE)
  set(${out_plugin} "${plugin}" PARENT_SCOPE)
endfunction()

function(vokculib3_cuda_sources target)
  if(NOT TARGET ${target})
    _vokculib3_source_language(${target} ${ARGN})
    return()
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(aliased OR imported OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    message(FATAL_ERROR "vokculib3_cuda_sources: ${target} is not a target that compiles sources")
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)

  # The sources to build as CUDA, as absolute paths.
  set(cuda_sources)
  if(ARGN)
    foreach(src IN LISTS ARGN)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
      list(APPEND cuda_sources ${abs})
    endforeach()
  else()
    get_target_property(all ${target} SOURCES)
    foreach(src IN LISTS all)
      if(src MATCHES "\\.cu$" AND NOT src MATCHES "\\$<")
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
        list(APPEND cuda_sources ${abs})
      endif()
    endforeach()
  endif()

  get_property(backend GLOBAL PROPERTY VOKCULIB3_BACKEND)
  if(backend STREQUAL "cuda")
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CUDA" IN_LIST languages)
      message(FATAL_ERROR "vokculib3 is built for the cuda backend, so ${target}'s CUDA sources are compiled "
                          "by nvcc: add CUDA to the project's languages (project(... LANGUAGES CXX CUDA)) "
                          "or call enable_language(CUDA) before creating ${target}.")
    endif()
    set_source_files_properties(${cuda_sources} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CUDA)
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
    # One CUDA runtime per program: the library links the shared one.
    set_target_properties(${target} PROPERTIES CUDA_RUNTIME_LIBRARY Shared)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
    endif()
    return()
  endif()

  if(NOT source_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "vokculib3_cuda_sources: call it in the directory that creates ${target} "
                        "(${source_dir}): the rewritten sources are generated there")
  endif()
  _vokculib3_target(tool vokculib3::vokcu_chevron)
  _vokculib3_target(emulator vokculib3::vokcuemu)

  get_target_property(sources ${target} SOURCES)
  set(rewritten_sources)
  foreach(src IN LISTS sources)
    set(replacement ${src})
    if(NOT src MATCHES "\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
      if(abs IN_LIST cuda_sources)
        cmake_path(IS_PREFIX source_dir "${abs}" NORMALIZE inside)
        if(inside)
          cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE shown)
        else()
          string(SHA1 hash "${abs}")
          string(SUBSTRING ${hash} 0 8 hash)
          cmake_path(GET abs FILENAME name)
          set(shown "_/${hash}/${name}")
        endif()
        set(replacement ${binary_dir}/vokcu_chevron/${target}/${shown}.cpp)
        cmake_path(GET abs PARENT_PATH own_dir)
        cmake_path(GET replacement PARENT_PATH out_dir)
        add_custom_command(OUTPUT ${replacement}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
                           COMMAND $<TARGET_FILE:${tool}> ${abs} ${replacement}
                           DEPENDS ${tool} ${abs}
                           COMMENT "Rewriting the kernel launches of ${shown}"
                           VERBATIM)
        # CUDA's own pragmas (#pragma unroll, nv_diag_suppress, ...) mean nothing to the host
        # compiler; valid CUDA must not warn for them under -Wall. These options come after the
        # target's own.
        set_source_files_properties(${replacement} PROPERTIES COMPILE_OPTIONS "-iquote;${own_dir};-Wno-unknown-pragmas")
      endif()
    endif()
    list(APPEND rewritten_sources ${replacement})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${rewritten_sources})
  # Barrier kernels of the rewritten sources as compiled block loops, where the compiler allows.
  _vokculib3_cbs_options(cbs_options cbs_plugin)
  if(cbs_options)
    foreach(src IN LISTS rewritten_sources)
      string(FIND "${src}" "${binary_dir}/vokcu_chevron/" at)
      if(at EQUAL 0)
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${cbs_options})
        set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${cbs_plugin})
      endif()
    endforeach()
    if(TARGET vokcu_cbs)
      add_dependencies(${target} vokcu_cbs)
    endif()
  endif()
  # The emulator's cuda_runtime.h family before the toolkit's, which the host compiler may find
  # on its default path (some installations link the toolkit's headers into /usr/local/include).
  target_include_directories(${target} BEFORE PRIVATE $<TARGET_PROPERTY:${emulator},INTERFACE_INCLUDE_DIRECTORIES>)
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES vokculib3::vokcuemu)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES $<LINK_ONLY:vokculib3::vokcuemu>)
  endif()
endfunction()

function(vokculib3_add_executable name)
  add_executable(${name} ${ARGN})
  vokculib3_cuda_sources(${name})
  set_property(TARGET ${name} APPEND PROPERTY LINK_LIBRARIES vokculib3::vokcuda)
endfunction()

function(vokculib3_add_library name)
  add_library(${name} ${ARGN})
  vokculib3_cuda_sources(${name})
  set_property(TARGET ${name} APPEND PROPERTY LINK_LIBRARIES vokculib3::vokcuda)
  set_property(TARGET ${name} APPEND PROPERTY INTERFACE_LINK_LIBRARIES vokculib3::vokcuda)
endfunction()
