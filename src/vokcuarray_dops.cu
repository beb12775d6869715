#include <vokculib3/vokculib3.hpp>
