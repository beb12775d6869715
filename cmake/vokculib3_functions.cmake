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
#       host backend: each source is compiled as C++ through the launch rewrite, the target's
#                     compiler launcher: the source is preprocessed with its compile's own
#                     arguments, the triple-chevron launches of the preprocessed unit (those of
#                     the headers it includes too) become the emulator's launch, every line
#                     keeping its file and number, and the compiler builds that unit, with the
#                     emulator's headers (its cuda_runtime.h) ahead of any toolkit's. A launcher
#                     the target already has (ccache) runs the final compile; set it before.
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

  _vokculib3_target(tool vokculib3::vokcu_chevron)
  _vokculib3_target(emulator vokculib3::vokcuemu)

  # The rewrite runs as the target's compiler launcher: it preprocesses each CUDA source with the
  # compile's own arguments, rewrites the launches of the preprocessed unit (those of included
  # headers too) and compiles that. The definition marks the sources it rewrites; a launcher the
  # target had already (ccache, for instance) runs the final compile.
  set_source_files_properties(${cuda_sources} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS VOKCUEMU_CUDA_SOURCE)
  # The runtime's header comes first, as nvcc includes it. CUDA's own pragmas (#pragma unroll,
  # nv_diag_suppress, ...) mean nothing to the host compiler; valid CUDA must not warn for them
  # under -Wall. These options come after the target's own.
  set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
               -include cuda_runtime.h -Wno-unknown-pragmas)
  # A GPU's uninitialised local is a register holding some value; to the host compiler reading
  # one is undefined, and it may drop the branch that would have set it (the lanes of a
  # warp-aggregated atomic that are not the leader, say). Zero-initialised locals keep such
  # kernels as a GPU runs them.
  # (clang before 16 takes the option only with a second one that acknowledges it).
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-ftrivial-auto-var-init=zero VOKCULIB3_HAS_ZERO_LOCALS)
  if(VOKCULIB3_HAS_ZERO_LOCALS)
    set(zero_locals -ftrivial-auto-var-init=zero)
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-ftrivial-auto-var-init=zero -enable-trivial-auto-var-init-zero-knowing-it-will-be-removed-from-clang")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("int main() { return 0; }" VOKCULIB3_HAS_ZERO_LOCALS_ACKNOWLEDGED)
    unset(CMAKE_REQUIRED_FLAGS)
    if(VOKCULIB3_HAS_ZERO_LOCALS_ACKNOWLEDGED)
      set(zero_locals -ftrivial-auto-var-init=zero -enable-trivial-auto-var-init-zero-knowing-it-will-be-removed-from-clang)
    endif()
  endif()
  if(zero_locals)
    set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${zero_locals})
  endif()
  # A new rewrite rebuilds what it rewrote (the property takes no generator expression).
  get_target_property(tool_imported ${tool} IMPORTED)
  if(tool_imported)
    get_target_property(tool_file ${tool} LOCATION)
  else()
    get_target_property(tool_dir ${tool} BINARY_DIR)
    get_target_property(tool_output_dir ${tool} RUNTIME_OUTPUT_DIRECTORY)
    if(tool_output_dir)
      set(tool_dir ${tool_output_dir})
    endif()
    set(tool_file ${tool_dir}/vokcu_chevron${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config)
    set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${tool_file})
  endif()
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  get_target_property(rewritten ${target} _VOKCULIB3_REWRITTEN)
  if(NOT rewritten)
    if(NOT launcher)
      set(launcher)
    endif()
    set(rewrite_launcher $<TARGET_FILE:${tool}> --compile ${launcher} --)
    set_target_properties(${target} PROPERTIES _VOKCULIB3_REWRITTEN ON CXX_COMPILER_LAUNCHER "${rewrite_launcher}")
    if(NOT tool_imported)
      add_dependencies(${target} ${tool})
    endif()
  endif()
  # Barrier kernels of the CUDA sources as compiled block loops, where the compiler allows.
  _vokculib3_cbs_options(cbs_options cbs_plugin)
  if(cbs_options)
    set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${cbs_options})
    set_property(SOURCE ${cuda_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${cbs_plugin})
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
