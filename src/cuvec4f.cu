// The 4-D types are defined in their header; this module holds their copy of the constants.
#include <vokculib3/vokculib3.hpp>
