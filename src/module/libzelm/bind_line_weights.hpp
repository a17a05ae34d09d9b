// The bindings of the libzelm module (src/module/libzelm/module.cpp).
#pragma once

#include "module/bindings.hpp"
#include "module/libzelm/line_arrays.hpp"

namespace zelm_module {

OutMat line_weights(const CodesArray& codes, const IntegersArray& conversation,
                    const IntegersArray& unit, int n_units, int window_back, int window_forward,
                    bool binary, bool ordered);

}  // namespace zelm_module
