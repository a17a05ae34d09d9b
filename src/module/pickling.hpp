// Pickling of the module's functions by reference.
#pragma once

#include <nanobind/nanobind.h>

namespace zelm_module {

// Makes every function of the type of `function` (the binding library's
// function type of this module's own domain) pickle as a reference to the
// module attribute of its name, the way Python's builtin functions pickle.
void pickle_functions_by_name(nanobind::handle function);

}  // namespace zelm_module
