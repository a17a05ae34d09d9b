// Placeholders until the node model lands; each throws.
#include <lumo/lumo.hpp>

#include <stdexcept>

namespace lumo {

// Each function here throws std::logic_error before reading its arguments, so empty or invalid
// input gets the same error as good input. The name must be a string literal, since the message is
// joined at compile time: "node_positions" gives "node_positions: not implemented yet".
#define LUMO_PENDING(name) throw std::logic_error(name ": not implemented yet")

arma::mat undirected_node_weights(const arma::mat&) { LUMO_PENDING("undirected_node_weights"); }
arma::mat directed_node_weights(const arma::mat&, double) { LUMO_PENDING("directed_node_weights"); }
arma::mat node_weights_by_key(const arma::mat&, const ConnectionKey&, int, double) { LUMO_PENDING("node_weights_by_key"); }
NodePositions node_positions(const arma::mat&, const arma::mat&, int) { LUMO_PENDING("node_positions"); }
NodePositions directed_node_positions(const arma::mat&, const arma::mat&, int, bool, double) { LUMO_PENDING("directed_node_positions"); }
NodePositions node_positions_by_key(const arma::mat&, const arma::mat&, int, const ConnectionKey&, int, double) { LUMO_PENDING("node_positions_by_key"); }
arma::mat node_centroids_by_key(const arma::mat&, const arma::mat&, const ConnectionKey&, double) { LUMO_PENDING("node_centroids_by_key"); }
arma::mat node_centroids(const arma::mat&, const arma::mat&, bool, double) { LUMO_PENDING("node_centroids"); }
// unit_circle.cpp defines this signature and the next one too, so a program can link only one of
// the two definitions of each.
UnitCircleMode unit_circle_mode(const std::string&) { LUMO_PENDING("unit_circle_mode"); }
arma::mat unit_circle_nodes(const arma::mat&, arma::uword, arma::uword, UnitCircleMode) { LUMO_PENDING("unit_circle_nodes"); }

}  // namespace lumo
