// The Tools Extension under its older name: the same header as nvtx3/nvToolsExt.h.
#ifndef VOKCUEMU_NVTOOLSEXT_H
#define VOKCUEMU_NVTOOLSEXT_H

#include "nvtx3/nvToolsExt.h"

#endif  // VOKCUEMU_NVTOOLSEXT_H
