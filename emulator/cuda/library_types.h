// The types of CUDA's libraries (cudaDataType, libraryPropertyType):
// on the host backend the emulated runtime declares them all at once.
#include <vokcuemu/runtime.hpp>
