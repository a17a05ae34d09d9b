// The libzelm module: the main job of a model in one call, beside the
// functions of _libzelm and built from the same core.
#include "common/cpu_dispatch.hpp"
#include "module/libzelm/bind_line_weights.hpp"
#include "module/pickling.hpp"

namespace nb = nanobind;
namespace zm = zelm_module;
using namespace nb::literals;

// Builds the `libzelm` Python module, which offers a single function, `line_weights`, over the
// same core as `_libzelm`. On a call, the type casters in line_arrays.hpp describe the caller's
// arrays to the core, the binding allocates the units' table, and the core fills it with the
// interpreter lock let go. The set-up calls come first, and the pickling call comes last because
// it looks up `line_weights` on the module, which must already be registered.
NB_MODULE(libzelm, m) {
  // This module can be imported without `_libzelm`, so it runs both set-up calls itself.
  zm::import_numpy_api();
  lumo::choose_kernels();  // at import, with the lock held, as _libzelm does
  m.doc() =
      "libzelm \u2014 the main job in one call: coded lines to the units' line weights.\n\n"
      "The functions of the model are those of _libzelm; this module adds the\n"
      "step between coded lines and them.";

  // The codes are tried as uint8, bool and int8 without conversion, and only then as float64, so a
  // C-order 8-bit table is not widened while an int64 one becomes float64. Ids in a float array
  // match no branch of their caster, so the call ends in a TypeError rather than with rounded ids.
  // With 3 codes, `ordered` false and `n_units` 2, the result is 2 × 3.
  m.def("line_weights", &zm::line_weights, "codes"_a, "conversation"_a, "unit"_a,
        "n_units"_a, "window_back"_a = 1, "window_forward"_a = 0, "binary"_a = true,
        "ordered"_a = false,
        "The units' line weights (n_units \u00d7 connections) in one pass over coded lines.\n\n"
        "For every line, its stanza-window connection counts exactly as\n"
        "accumulate_stanza(codes[a:b], window_back, window_forward, binary, ordered)\n"
        "gives them for the lines a:b of its conversation, added to row unit[line]\n"
        "in line order: the same bytes as accumulate_stanza per conversation\n"
        "followed by np.add.at(table, unit[a:b], counts), without the lines \u00d7\n"
        "connections table in between.\n\n"
        "Parameters\n"
        "----------\n"
        "codes          : ndarray (n_lines \u00d7 n_codes) \u2014 float64, or 8-bit codes\n"
        "                 (bool, int8, uint8) read as they are\n"
        "conversation   : ndarray (n_lines,) int32 or int64 \u2014 a conversation's lines\n"
        "                 are consecutive and in time order\n"
        "unit           : ndarray (n_lines,) int32 or int64 \u2014 each line's row, in\n"
        "                 [0, n_units)\n"
        "n_units        : the table's row count (tables of batches of whole\n"
        "                 conversations add up)\n"
        "window_back, window_forward, binary, ordered : as accumulate_stanza\n\n"
        "Raises ValueError when the lengths differ, a unit is outside\n"
        "[0, n_units) or a conversation comes back after another conversation's\n"
        "lines (naming the line), and for the windows as accumulate_stanza.");

  // every function above has the same type: pickle them all by reference
  zm::pickle_functions_by_name(m.attr("line_weights"));
}
