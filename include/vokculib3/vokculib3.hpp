// VOKCULIB3: one include gives the whole library.
#ifndef VOKCULIB3_VOKCULIB3_HPP
#define VOKCULIB3_VOKCULIB3_HPP

#include "vokcu_platform.hpp"
#include "detail/constants.hpp"
#include "vokcu_cudafunctions.hpp"
#include "vokcumath.hpp"
#include "vokcu_random.hpp"
#include "vokcu_comp128.hpp"
#include "vokcu_comp64.hpp"
#include "cuvec2f.hpp"
#include "cuvec3f.hpp"
#include "cuvec4f.hpp"
#include "vokcuarray.hpp"
#include "vokcuarray_dops.hpp"
#include "vokcurarray.hpp"
#include "vokcu_npy.hpp"

#endif  // VOKCULIB3_VOKCULIB3_HPP
