// The Tools Extension under its older name: the same header as nvtx3/nvToolsExtCudaRt.h.
#ifndef VOKCUEMU_NVTOOLSEXTCUDART_H
#define VOKCUEMU_NVTOOLSEXTCUDART_H

#include "nvtx3/nvToolsExtCudaRt.h"

#endif  // VOKCUEMU_NVTOOLSEXTCUDART_H
