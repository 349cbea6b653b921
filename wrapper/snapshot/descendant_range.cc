#include "wrapper/snapshot/descendant_range.h"

#include "wrapper/snapshot/node.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

DescendantRange::iterator::iterator(const Tree* tree, const std::vector<NodeId>* list) : tree_(tree) {
  stack_.push_back(Frame{list, 0, true});
  done_ = false;
  advance();
}

void DescendantRange::iterator::advance() {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.yielding) {
      if (frame.position < frame.list->size()) {
        current_ = (*frame.list)[frame.position++];
        return;
      }
      frame.yielding = false;
      frame.position = 0;
      continue;
    }
    if (frame.position < frame.list->size()) {
      const Node* node = tree_->get((*frame.list)[frame.position++]);
      if (node != nullptr && !node->children().empty()) {
        stack_.push_back(Frame{&node->children(), 0, true});  // `frame` is stale from here
      }
      continue;
    }
    stack_.pop_back();
  }
  done_ = true;
}

}  // namespace corvane
