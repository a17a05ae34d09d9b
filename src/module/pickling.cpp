// Pickling of the module's functions by reference (docs/scaling.md).
//
// They can then be sent to worker processes (multiprocessing, joblib, Dask)
// and wrapped in functools.partial. The module itself gets no attribute for
// it: a reducer for the functions' type is registered with copyreg at import.
#include "module/pickling.hpp"

// The reducer is registered for the binding library's function type, which
// every nanobind extension of one domain shares. The module's own domain
// makes that type this module's alone, so no other extension's functions
// change how they pickle.
#if !defined(NB_DOMAIN)
#error "_libzelm must be built in a nanobind domain of its own (NB_DOMAIN)"
#endif

namespace zelm_module {

namespace nb = nanobind;

void pickle_functions_by_name(nb::handle function) {
  nb::handle function_type(reinterpret_cast<PyObject*>(Py_TYPE(function.ptr())));
  // A reducer that returns a string names a global: pickle stores the
  // function's __module__ and that name, checks that the module attribute of
  // that name is the function itself, and loading looks it up again. copy
  // and deepcopy return the function itself. attrgetter is a plain Python
  // callable, so copyreg keeps no object of this module alive.
  nb::object by_name = nb::module_::import_("operator").attr("attrgetter")("__name__");
  nb::module_::import_("copyreg").attr("pickle")(function_type, by_name);
}

}  // namespace zelm_module
