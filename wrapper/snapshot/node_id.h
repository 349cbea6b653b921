// NodeId: a node's number within one tree snapshot (see wrapper/snapshot/tree.h). The
// root is 0; a snapshot hands ids out consecutively and never gives one to
// another element (a reloaded element keeps its own).
// Ids of one snapshot mean nothing in another.
#ifndef CORVANE_WRAPPER_NODE_ID_H_
#define CORVANE_WRAPPER_NODE_ID_H_

#include <cstdint>

namespace corvane {

using NodeId = std::uint64_t;

}  // namespace corvane

#endif  // CORVANE_WRAPPER_NODE_ID_H_
