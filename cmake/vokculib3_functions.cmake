# vokculib3_cuda_sources(<files>...): marks CUDA C++ sources (kernels, __host__ __device__ code)
# for the active backend: compiled as CUDA by nvcc on the cuda backend, as C++ on the host backend.
function(vokculib3_cuda_sources)
  if(VOKCU_BACKEND STREQUAL "cuda")
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()
