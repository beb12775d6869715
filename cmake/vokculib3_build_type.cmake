# A project that uses the library without a build type compiles with no optimisation (CMake's
# default): on the host backend that includes every kernel, which then runs several times slower.
# Said once per configure, at the point where the library is added or found.
function(_vokculib3_warn_without_build_type)
  get_property(_warned GLOBAL PROPERTY _VOKCULIB3_BUILD_TYPE_WARNED)
  if(_warned)
    return()
  endif()
  set_property(GLOBAL PROPERTY _VOKCULIB3_BUILD_TYPE_WARNED TRUE)
  message(WARNING "vokculib3: CMAKE_BUILD_TYPE is empty, so ${CMAKE_PROJECT_NAME} is compiled without "
          "optimisation and kernels built by the host compiler run several times slower. Configure "
          "with -DCMAKE_BUILD_TYPE=Release (or RelWithDebInfo), or give the project a default "
          "build type.")
endfunction()
