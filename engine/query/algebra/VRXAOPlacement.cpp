// Condition placement: the AND terms of a WHERE or HAVING condition go to
// the deepest operator that can evaluate them.
#include "engine/query/algebra/VRXRelationalAlgebra.h"

namespace vrx {

namespace {

void Place(TVRXExpression& condition, TVRXAO& op, TVRXExprRowSource* outerOperator,
           TVRXExprRowSource* outerCursor) {
  if (condition.Root() == nullptr) return;
  if (op.PassesConditionsDown()) {
    if (op.Left() != nullptr) Place(condition, *op.Left(), outerOperator, outerCursor);
    if (op.Right() != nullptr) Place(condition, *op.Right(), outerOperator, outerCursor);
  }
  if (condition.Root() == nullptr) return;
  op.AddCondition(condition.TakeConjuncts([&](TVRXExprNode& term) {
    return term.CanEvaluateOn(&op, outerOperator, outerCursor);
  }));
}

}  // namespace

bool DistributeToJoins(TVRXExpression& condition, TVRXAO& root, TVRXExprRowSource* outerOperator,
                       TVRXExprRowSource* outerCursor) {
  Place(condition, root, outerOperator, outerCursor);
  return condition.Root() == nullptr;
}

}  // namespace vrx
