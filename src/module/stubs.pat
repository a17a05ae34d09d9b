# Typed signatures for the generated _libzelm.pyi: the dict results become
# TypedDicts that name their keys. The records exist for type checkers
# only; at run time every result is a plain dict.

_libzelm.__prefix__:
    \from typing import Any, TypedDict
    \from collections.abc import Sequence
    \import numpy
    \from numpy.typing import NDArray

    Matrix = NDArray[Any]
    """A two-dimensional array of numbers (converted to float64, C order)."""

    Vector = NDArray[Any]
    """A one-dimensional array of numbers (converted to float64)."""

    class RotationResult(TypedDict):
        rotation: NDArray[numpy.float64]
        eigenvalues: NDArray[numpy.float64]
        column_names: list[str]

    class NodePositions(TypedDict):
        nodes: NDArray[numpy.float64]
        centroids: NDArray[numpy.float64]
        weights: NDArray[numpy.float64]
        points: NDArray[numpy.float64]

    class MovedNodes(TypedDict):
        nodes: NDArray[numpy.float64]
        centroids: NDArray[numpy.float64]

    class CcdWindow(TypedDict):
        window_size: int
        peak_lag: int
        lag: NDArray[numpy.float64]
        frob: NDArray[numpy.float64]
        frob_sq_unbiased: NDArray[numpy.float64]
        frob_unbiased_signed: NDArray[numpy.float64]
        total_weight: NDArray[numpy.float64]

_libzelm\.zelm_correlation$:
    def zelm_correlation(points: Matrix, centroids: Matrix, conf_level: float = 0.95) -> NDArray[numpy.float64]:
        \doc

_libzelm\.node_positions$:
    def node_positions(adj_mats: Matrix, t: Matrix, num_dims: int) -> NodePositions:
        \doc

_libzelm\.directed_node_positions$:
    def directed_node_positions(line_weights: Matrix, points: Matrix, num_dims: int, self_weight: float = 2.0) -> NodePositions:
        \doc

_libzelm\.directed_node_positions_combine_pairs$:
    def directed_node_positions_combine_pairs(line_weights: Matrix, points: Matrix, num_dims: int, self_weight: float = 2.0) -> NodePositions:
        \doc

_libzelm\.move_nodes_to_unit_circle$:
    def move_nodes_to_unit_circle(line_weights: Matrix, nodes: Matrix, dim_x: int = 0, dim_y: int = 1, mode: str = 'equal', directed: bool = False, self_weight: float = 2.0) -> MovedNodes:
        \doc

_libzelm\.undirected_connection_key$:
    def undirected_connection_key(n_codes: int, diagonal: bool = False) -> tuple[NDArray[numpy.int64], NDArray[numpy.int64]]:
        \doc

_libzelm\.directed_connection_key$:
    def directed_connection_key(n_codes: int) -> tuple[NDArray[numpy.int64], NDArray[numpy.int64]]:
        \doc

_libzelm\.node_weights_by_key$:
    def node_weights_by_key(line_weights: Matrix, from_: Sequence[int], to: Sequence[int], n_codes: int, self_weight: float = 2.0) -> NDArray[numpy.float64]:
        \doc

_libzelm\.node_positions_by_key$:
    def node_positions_by_key(line_weights: Matrix, points: Matrix, num_dims: int, from_: Sequence[int], to: Sequence[int], n_codes: int, self_weight: float = 2.0) -> NodePositions:
        \doc

_libzelm\.node_centroids_by_key$:
    def node_centroids_by_key(line_weights: Matrix, nodes: Matrix, from_: Sequence[int], to: Sequence[int], self_weight: float = 2.0) -> NDArray[numpy.float64]:
        \doc

_libzelm\.move_nodes_to_unit_circle_by_key$:
    def move_nodes_to_unit_circle_by_key(line_weights: Matrix, nodes: Matrix, dim_x: int, dim_y: int, mode: str, from_: Sequence[int], to: Sequence[int], self_weight: float = 2.0) -> MovedNodes:
        \doc

_libzelm\.zelm_svd$:
    def zelm_svd(points: Matrix) -> RotationResult:
        \doc

_libzelm\.deflate$:
    def deflate(data: Matrix, axis: Vector) -> NDArray[numpy.float64]:
        \doc

_libzelm\.orthogonal_svd$:
    def orthogonal_svd(data: Matrix, weights: Matrix, named_labels: Sequence[str]) -> RotationResult:
        \doc

_libzelm\.complete_rotation$:
    def complete_rotation(data: Matrix, named_axes: Matrix, named_labels: Sequence[str]) -> RotationResult:
        \doc

_libzelm\.means_rotation$:
    def means_rotation(points: Matrix, group_pairs: list[Any]) -> RotationResult:
        \doc

_libzelm\.generalized_means_rotation$:
    def generalized_means_rotation(V: Matrix, x_model: Matrix, x_target: Vector, x1_cols: Sequence[int], x_categorical: bool, x_n_groups: int, x_subset: Sequence[int], has_y: bool, y_model: Matrix, y_target: Vector, y1_cols: Sequence[int], y_categorical: bool, y_n_groups: int, n_lambda: int = 50, k_folds: int = 5, lasso_eps: float = 0.01) -> RotationResult:
        \doc

_libzelm\.ccd_window$:
    def ccd_window(conversations: list[Matrix], max_window: int = 20, min_overlap: int = 10) -> CcdWindow: ...

_libzelm\.accumulate_stanza$:
    def accumulate_stanza(codes: Matrix, window_back: int = 1, window_forward: int = 0, binary: bool = True, ordered: bool = False) -> NDArray[numpy.float64]:
        \doc
