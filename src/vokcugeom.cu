// Holds the library constants only: the common header gives this module its own copy.
#include <vokculib3/vokculib3.hpp>
