// Walking an expression tree without recursion (trees may be long and
// flat: an OR of ten thousand terms). Used by the operators only.
#pragma once

#include <vector>

#include "engine/query/expressions/VRXExprNode.h"

namespace vrx {

// Calls `visit` on every node under and including `root` (nullptr: none);
// `visit` returns whether to go on into the node's children.
template <typename Node, typename Visit>
void WalkNodes(Node* root, Visit visit) {
  if (root == nullptr) return;
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (!visit(*node)) continue;
    for (int32_t i = 0; i < node->ChildCount(); ++i) stack.push_back(&node->Child(i));
  }
}

}  // namespace vrx
