// Subqueries run as operator trees: the executor the SQL statements hand a
// subquery node (TVRXSubqueryExecutor), and the rows of one execution read
// from the tree's materialised result.
//
// The statement side supplies how to build the subquery's tree (parsing
// and BuildOperatorTree belong to the statements); this unit opens it with
// the outer context, reads its result and decides correlation: a subquery
// is correlated when its tree cannot place every condition without the
// outer row.
#pragma once

#include <functional>
#include <memory>

#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/expressions/VRXExprRow.h"

namespace vrx {

// Subqueries inside subqueries: deeper nesting is refused with
// "Subqueries are nested too deeply (more than %d levels)" instead of
// exhausting the stack.
inline constexpr int32_t kMaxSubqueryNesting = 32;

// Builds the subquery's operator tree for the outer context (nullptr
// without one). `allowUnplaced`: conditions that find no operator are left
// over instead of raising; `allPlaced` tells whether all were placed.
using TVRXSubqueryTreeBuilder = std::function<std::unique_ptr<TVRXAO>(
    TVRXExprRowSource* outerOperator, TVRXExprRowSource* outerCursor, bool allowUnplaced,
    bool& allPlaced)>;

// The rows of an opened (materialised) root operator.
class TVRXAOSubqueryRows final : public TVRXSubqueryRows {
 public:
  explicit TVRXAOSubqueryRows(std::unique_ptr<TVRXAO> root);
  int32_t FieldCount() const override;
  int64_t RowCount() override;
  void FirstRowValue(int32_t field, TVRXVariant& value) override;
  bool AnySatisfies(uint8_t op, const TVRXVariant& value) override;

 private:
  std::unique_ptr<TVRXAO> root_;
};

class TVRXAOSubquery final : public TVRXSubqueryExecutor {
 public:
  explicit TVRXAOSubquery(TVRXSubqueryTreeBuilder builder);
  std::unique_ptr<TVRXSubqueryRows> Execute(TVRXExprRowSource* outerOperator,
                                            TVRXExprRowSource* outerCursor) override;
  bool CanEvaluateOn(TVRXExprRowSource* outerOperator, TVRXExprRowSource* outerCursor) override;
  bool Correlated(TVRXExprRowSource* outerOperator, TVRXExprRowSource* outerCursor) override;
  TVRXAdvancedFieldType DataType() override;
  int32_t DataSize() override;

 private:
  TVRXSubqueryTreeBuilder builder_;
};

}  // namespace vrx
