// Columns of relational operators and the parsed select list.
//
// TVRXFieldLink is one output column of an operator (TVRXAO): where its
// value comes from (a field of the operator's table, a column of a child
// operator, an expression, or after materialisation a field of the result
// table), its names and its type. TVRXSelectListItem is one item of a
// SELECT's select list as the statement parsed it; TVRXFields is the list.
//
// Ownership: a link owns its expression; an item owns its expression until
// SetSelectList moves it into a column. Links only point at their source
// operator, which the owning operator tree keeps alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/expressions/VRXExpression.h"
#include "engine/values/VRXTypes.h"

namespace vrx {

class TVRXAO;

// Where a column's value is read from.
enum class TVRXLinkSource : uint8_t {
  TableField,   // physical field `sourceColumn` of the operator's own table
  ChildColumn,  // column `sourceColumn` of operator `source`
  Expression,   // the column's expression, bound to the operator
  ResultField,  // field `sourceColumn` of the materialised result table
};

struct TVRXFieldLink {
  // The name a user sees (alias, or the field name); unique after
  // AssignColumnNames.
  std::string displayName;
  // The name under which the source delivers the value.
  std::string fieldName;
  TVRXAdvancedFieldType dataType = TVRXAdvancedFieldType::Unknown;
  int32_t size = 0;
  int32_t precision = 0;
  // The table (alias, else name) the column is qualified by.
  std::string tableName;
  TVRXLinkSource kind = TVRXLinkSource::TableField;
  TVRXAO* source = nullptr;
  int32_t sourceColumn = -1;
  // Not part of the operator's visible output. A table operator's columns
  // start hidden; FindResultField with mark visible shows them.
  bool hidden = true;
  bool isExpression = false;
  std::unique_ptr<TVRXExpression> expression;
  bool aggregate = false;
  // A join column from the right input (its value is NULL while the join
  // stands on an unmatched left row, and the other way round).
  bool fromRight = false;
};

// One select-list item.
struct TVRXSelectListItem {
  std::string tableName;
  // The item was "table.*".
  bool allFields = false;
  // The field name ("*" for a select-all item); after SetSelectList an
  // expression item of a non-grouping operator names its new column here.
  std::string fieldName;
  bool isExpression = false;
  std::unique_ptr<TVRXExpression> expression;
  std::string alias;
};

using TVRXFields = std::vector<TVRXSelectListItem>;

// Names equal ignoring ASCII case (column, table and alias names).
bool SameName(std::string_view a, std::string_view b);

}  // namespace vrx
