// The Tools Extension under its older name: the same header as nvtx3/nvToolsExtCuda.h.
#ifndef VOKCUEMU_NVTOOLSEXTCUDA_H
#define VOKCUEMU_NVTOOLSEXTCUDA_H

#include "nvtx3/nvToolsExtCuda.h"

#endif  // VOKCUEMU_NVTOOLSEXTCUDA_H
