# The headers of a CUDA toolkit that the emulator does not provide, each replaced by one that stops
# the build with its name.
#
# The host compiler may find a toolkit's headers on its default path (some installations link them
# into /usr/local/include, distributions put them into /usr/include): a program that included one
# would build against NVIDIA's declarations and fail at link time or, worse, not at all. The
# directory made here comes after the emulator's own headers (emulator/cuda, which therefore
# always win: a header added there needs nothing else) and before every directory of the
# compiler's. Its names are those of toolkit_headers.txt and of every toolkit found on this
# machine, less those the emulator provides.
include_guard(GLOBAL)

# The files under `root`, as names relative to it. A link to a directory is followed once, its
# files listed under the link's name (toolkits link `nv` or `nccl_device` to directories of
# their own), and never taken for a header itself.
function(vokcuemu_toolkit_header_names root out_var)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  set(names)
  foreach(name IN LISTS found)
    if(IS_SYMLINK ${root}/${name} AND IS_DIRECTORY ${root}/${name})
      file(GLOB_RECURSE linked LIST_DIRECTORIES false RELATIVE ${root}/${name} ${root}/${name}/*)
      list(TRANSFORM linked PREPEND ${name}/)
      foreach(entry IN LISTS linked)
        if(NOT IS_DIRECTORY ${root}/${entry})
          list(APPEND names ${entry})
        endif()
      endforeach()
    elseif(NOT IS_DIRECTORY ${root}/${name})
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Writes the headers into `out_dir`, anew only when the set of names changed.
function(vokcuemu_absent_headers out_dir)
  set(own_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cuda)
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolkit_headers.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} names REGEX "^[^#]")

  # The toolkits on this machine: the one of the nvcc on the path, the usual places.
  set(roots)
  find_program(VOKCUEMU_TOOLKIT_NVCC nvcc HINTS ENV CUDA_PATH PATH_SUFFIXES bin)
  mark_as_advanced(VOKCUEMU_TOOLKIT_NVCC)
  if(VOKCUEMU_TOOLKIT_NVCC)
    file(REAL_PATH ${VOKCUEMU_TOOLKIT_NVCC} nvcc)
    cmake_path(GET nvcc PARENT_PATH bin)
    cmake_path(GET bin PARENT_PATH root)
    list(APPEND roots ${root}/include)
  endif()
  if(DEFINED ENV{CUDA_PATH})
    list(APPEND roots $ENV{CUDA_PATH}/include)
  endif()
  list(APPEND roots /usr/local/cuda/include)
  foreach(root IN LISTS roots)
    if(NOT IS_DIRECTORY ${root})
      continue()
    endif()
    vokcuemu_toolkit_header_names(${root} found)
    list(FILTER found EXCLUDE REGEX "^cccl/")
    list(APPEND names ${found})
    if(IS_DIRECTORY ${root}/cccl)
      vokcuemu_toolkit_header_names(${root}/cccl found)
      list(APPEND names ${found})
    endif()
  endforeach()

  # OpenCL's headers (CL/) belong to the system's OpenCL as well; names that could not be a
  # header's are no one's.
  list(FILTER names EXCLUDE REGEX "^CL/")
  list(FILTER names INCLUDE REGEX "^[A-Za-z0-9_][A-Za-z0-9_./+-]*$")
  list(FILTER names EXCLUDE REGEX "(^|/)\\.\\.?(/|$)")
  set(absent)
  foreach(name IN LISTS names)
    if(NOT EXISTS ${own_dir}/${name})
      list(APPEND absent ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES absent)
  list(SORT absent)
  # A name that is also a directory of other names (a toolkit may hold `nv` as a link and
  # toolkit_headers.txt `nv/target`) cannot be both: the directory wins.
  set(prefixes)
  foreach(name IN LISTS absent)
    string(FIND ${name} "/" slash REVERSE)
    while(slash GREATER 0)
      string(SUBSTRING ${name} 0 ${slash} name)
      list(APPEND prefixes ${name})
      string(FIND ${name} "/" slash REVERSE)
    endwhile()
  endforeach()
  if(prefixes)
    list(REMOVE_DUPLICATES prefixes)
    list(REMOVE_ITEM absent ${prefixes})
  endif()

  set(manifest ${out_dir}.list)
  string(REPLACE ";" "\n" listing "${absent}")
  if(EXISTS ${manifest} AND IS_DIRECTORY ${out_dir})
    file(READ ${manifest} previous)
    if(previous STREQUAL listing)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE ${out_dir})
  foreach(name IN LISTS absent)
    file(WRITE ${out_dir}/${name}
         "// Made by the build of the emulated CUDA runtime: ${name} is a header of the CUDA toolkit.\n"
         "#error \"${name} is a CUDA toolkit header that the host backend of vokculib3 (its emulated CUDA runtime) "
         "does not provide: build this program with the cuda backend, or without this header\"\n")
  endforeach()
  file(WRITE ${manifest} "${listing}")
endfunction()
