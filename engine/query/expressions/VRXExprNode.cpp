// The node base, constants, field references, comparisons, the boolean
// operators and arithmetic.
#include "engine/query/expressions/VRXExprNode.h"

#include <array>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXConverts.h"
#include "engine/values/VRXStrUtils.h"
#include "engine/values/VRXTypesRoutines.h"

namespace vrx {

using B = TVRXBaseFieldType;

// Maps an operator code to the text used in messages. Codes without a case here, such as eoIn,
// eoBetween or eoConcat, print as "unknown".
std::string_view OperatorName(uint8_t op) {
  switch (op) {
    case eoEqual: return "=";
    case eoNotEqual: return "<>";
    case eoGreater: return ">";
    case eoLess: return "<";
    case eoGreaterOrEqual: return ">=";
    case eoLessOrEqual: return "<=";
    case eoNot: return "NOT";
    case eoAnd: return "AND";
    case eoOr: return "OR";
    case eoLike: return "LIKE";
    case eoNotLike: return "NOT LIKE";
    case eoIsNull: return "IS NULL";
    case eoIsNotNull: return "IS NOT NULL";
    case eoSum: return "+";
    case eoNegate: return "-";
    case eoMultiply: return "*";
    case eoDivide: return "/";
    case eoUpper: return "UPPER";
    case eoLower: return "LOWER";
    case eoTrim: return "TRIM";
    case eoLTrim: return "LTRIM";
    case eoRTrim: return "RTRIM";
    case eoAggSum: return "SUM";
    case eoAggAvg: return "AVG";
    case eoAggMin: return "MIN";
    case eoAggMax: return "MAX";
    case eoAggCount: return "COUNT";
    case eoAggCountAll: return "COUNT(*)";
    default: return "unknown";
  }
}

// ---- base ----

void TVRXExprNode::AddChild(std::unique_ptr<TVRXExprNode> child) {
  // A node's depth is one more than its deepest child. For example, a node at depth 1 that gains a
  // child of depth 3 becomes 4, and a later child of depth 2 leaves it at 4.
  if (child->depth_ + 1 > depth_) depth_ = child->depth_ + 1;
  children_.push_back(std::move(child));
}

std::vector<std::unique_ptr<TVRXExprNode>> TVRXExprNode::TakeChildren() {
  // No children remain after the move, so the node is back to a single level.
  depth_ = 1;
  return std::move(children_);
}

// Moves the child out before erasing its slot, so later children shift down by one index. `i` is
// not range-checked, and depth_ is left as it was.
std::unique_ptr<TVRXExprNode> TVRXExprNode::TakeChild(int32_t i) {
  std::unique_ptr<TVRXExprNode> child = std::move(children_[static_cast<size_t>(i)]);
  children_.erase(children_.begin() + i);
  return child;
}

// Each default pass below walks the children in order, and leaf and special node types override
// it.
void TVRXExprNode::Prepare() {
  for (auto& child : children_) child->Prepare();
}

// Depth-first; the first child that reports an aggregate ends the search.
bool TVRXExprNode::IsAggregate() const {
  for (const auto& child : children_)
    if (child->IsAggregate()) return true;
  return false;
}

void TVRXExprNode::ResetAggregate() {
  for (auto& child : children_) child->ResetAggregate();
}

void TVRXExprNode::Accumulate() {
  for (auto& child : children_) child->Accumulate();
}

void TVRXExprNode::BindToOperators(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                   TVRXExprRowSource* outerCursor) {
  for (auto& child : children_) child->BindToOperators(op, outerOperator, outerCursor);
}

void TVRXExprNode::BindToCursor(TVRXExprRowSource* cursor, TVRXExprRowSource* op,
                                TVRXExprRowSource* outerCursor) {
  for (auto& child : children_) child->BindToCursor(cursor, op, outerCursor);
}

void TVRXExprNode::SetRecordBuffer(const void* buffer, bool outer) {
  for (auto& child : children_) child->SetRecordBuffer(buffer, outer);
}

// Folds the children's types from left to right: the first child's type seeds the fold and each
// further one is merged by CommonAdvancedType. A node with no children keeps Unknown and throws,
// as does a fold that ends in Unknown.
TVRXAdvancedFieldType TVRXExprNode::GetDataType() {
  TVRXAdvancedFieldType type = TVRXAdvancedFieldType::Unknown;
  for (size_t i = 0; i < children_.size(); ++i) {
    const TVRXAdvancedFieldType t = children_[i]->GetDataType();
    type = i == 0 ? t : CommonAdvancedType(type, t, false);
  }
  if (type == TVRXAdvancedFieldType::Unknown)
    throw EVRXException("Cannot determine expression type", kErrExprCannotDetermineType);
  return type;
}

int32_t TVRXExprNode::GetDataSize() { return 0; }

// Every child must be evaluable on the given sources. A node without children answers true.
bool TVRXExprNode::CanEvaluateOn(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                 TVRXExprRowSource* outerCursor) {
  for (auto& child : children_)
    if (!child->CanEvaluateOn(op, outerOperator, outerCursor)) return false;
  return true;
}

bool TVRXExprNode::CanUseIndex(int32_t, TVRXScanKind, int32_t, const TVRXExprIndexInfo&) {
  return false;
}

bool TVRXExprNode::IsJoinCondition(TVRXExprRowSource*, TVRXExprRowSource*) { return false; }

void TVRXExprNode::ResolveSelectAliases(std::span<const TVRXSelectAlias> aliases) {
  for (auto& child : children_) child->ResolveSelectAliases(aliases);
}

// The message names this node's own operator, so an unhandled code reports what the node was built
// with.
void TVRXExprNode::ThrowUnknownOperator() const {
  throw EVRXException("Unknown operator: '%s'", {OperatorName(operator_)},
                      kErrExprUnknownOperator);
}

// ---- constants ----

TVRXExprNodeConst::TVRXExprNodeConst(TVRXVariant value) : TVRXExprNode(eoNone) {
  // The constant lives in value_, which GetValue returns unchanged, so evaluating it costs
  // nothing.
  value_ = std::move(value);
}

// ---- field references ----

TVRXExprNodeField::TVRXExprNodeField(std::string table, std::string field)
    : TVRXExprNode(eoNone), table_(std::move(table)), field_(std::move(field)) {}

std::string TVRXExprNodeField::QualifiedName() const {
  // For example, table "t" and field "a" give "t.a", and an empty table gives "a".
  return table_.empty() ? field_ : table_ + "." + field_;
}

// Reads the bound column from the current record buffer into value_ on every call. Both binding
// methods reset record_, so SetRecordBuffer must follow a bind before values are read.
const TVRXVariant& TVRXExprNodeField::GetValue() {
  if (source_ == nullptr)
    throw EVRXException("Dataset and AO not assigned", kErrExprNotBound);
  source_->ReadColumn(column_, record_, value_);
  return value_;
}

namespace {

[[noreturn]] void ThrowFieldNotFound(const std::string& name) {
  throw EVRXException("Field '%s' not found", {name}, kErrExprFieldNotFound);
}

}  // namespace

// Looks in the cursor first and only then in the outer cursor; the second match marks the field as
// an outer reference. Only a Found result counts, so an ambiguous name falls through to the next
// source or to the not-found error.
void TVRXExprNodeField::BindToCursor(TVRXExprRowSource* cursor, TVRXExprRowSource*,
                                     TVRXExprRowSource* outerCursor) {
  TVRXExprColumn column;
  if (cursor != nullptr && cursor->FindColumn(table_, field_, column) == TVRXColumnLookup::Found) {
    source_ = cursor;
    outerReference_ = false;
  } else if (outerCursor != nullptr &&
             outerCursor->FindColumn(table_, field_, column) == TVRXColumnLookup::Found) {
    source_ = outerCursor;
    outerReference_ = true;
  } else {
    ThrowFieldNotFound(QualifiedName());
  }
  column_ = column;
  record_ = nullptr;
}

// Tries the operator and then the outer operator. An ambiguous name in either one throws at once,
// the first Found wins, and a match in the outer operator marks the field as an outer reference.
void TVRXExprNodeField::BindToOperators(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                        TVRXExprRowSource* outerCursor) {
  TVRXExprColumn column;
  for (TVRXExprRowSource* source : {op, outerOperator}) {
    if (source == nullptr) continue;
    const TVRXColumnLookup found = source->FindColumn(table_, field_, column);
    if (found == TVRXColumnLookup::Ambiguous)
      throw EVRXException("Ambiguous field reference to '%s'", {QualifiedName()},
                          kErrExprAmbiguousField);
    if (found == TVRXColumnLookup::Found) {
      source_ = source;
      outerReference_ = source != op;
      column_ = column;
      record_ = nullptr;
      return;
    }
  }
  // The outer cursor is consulted only when outerReference_ is already set from an earlier bind or
  // SetOuterReference; the flag then stays true.
  if (outerReference_ && outerCursor != nullptr &&
      outerCursor->FindColumn(table_, field_, column) == TVRXColumnLookup::Found) {
    source_ = outerCursor;
    column_ = column;
    record_ = nullptr;
    return;
  }
  ThrowFieldNotFound(QualifiedName());
}

void TVRXExprNodeField::SetRecordBuffer(const void* buffer, bool outer) {
  // Each field keeps only the buffer of its own side. One call for the inner record and one for
  // the outer record can therefore go down the whole tree, and every field picks the buffer it
  // needs.
  if (outer == outerReference_) record_ = buffer;
}

// Any of the three sources will do here, and an ambiguous lookup counts as not found.
bool TVRXExprNodeField::CanEvaluateOn(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                      TVRXExprRowSource* outerCursor) {
  TVRXExprColumn column;
  for (TVRXExprRowSource* source : {op, outerOperator, outerCursor})
    if (source != nullptr && source->FindColumn(table_, field_, column) == TVRXColumnLookup::Found)
      return true;
  return false;
}

bool TVRXExprNodeField::IsIn(const TVRXExprRowSource* source) const {
  TVRXExprColumn column;
  return source != nullptr &&
         source->FindColumn(table_, field_, column) == TVRXColumnLookup::Found;
}

// Only an unqualified name can be an alias. The comparison ORs each byte with 0x20, so 'A' (0x41)
// and 'a' (0x61) match. The first alias of equal length that matches replaces both the table and
// the field.
void TVRXExprNodeField::ResolveSelectAliases(std::span<const TVRXSelectAlias> aliases) {
  if (!table_.empty()) return;
  for (const TVRXSelectAlias& a : aliases) {
    if (a.alias.empty() || a.alias.size() != field_.size()) continue;
    bool same = true;
    for (size_t i = 0; i < field_.size() && same; ++i)
      same = (a.alias[i] | 0x20) == (field_[i] | 0x20);
    if (same) {
      table_ = a.table;
      field_ = a.field;
      return;
    }
  }
}

// ---- comparisons ----

namespace {

// The value is retyped to Logical only when it holds another type.
void SetLogical(TVRXVariant& v, bool on) {
  if (v.DataType() != B::Logical) v.Clear(B::Logical);
  v.SetAsLogical(on);
}

// Produces a NULL that still carries the Logical type.
void SetNullLogical(TVRXVariant& v) {
  if (v.DataType() != B::Logical) v.Clear(B::Logical);
  v.SetNull();
}

bool IsNarrowText(B type) { return type == B::Char || type == B::String; }

}  // namespace

// A result at or above kCompareLeftNull means a NULL took part. Under SQL rules only "<>" then
// holds. Otherwise NULL sorts lowest: a left NULL counts as Less, a right NULL as Greater, and any
// other NULL result as Equal. For example, NULL >= 5 is false without SQL rules, because the left
// NULL becomes Less.
bool TVRXExprNodeComparison::Satisfies(uint8_t op, int result, bool sqlNulls) {
  if (result >= kCompareLeftNull) {
    if (sqlNulls) return op == eoNotEqual;
    result = result == kCompareLeftNull ? kCompareLess
             : result == kCompareRightNull ? kCompareGreater
                                           : kCompareEqual;
  }
  switch (op) {
    case eoEqual: return result == kCompareEqual;
    case eoNotEqual: return result != kCompareEqual;
    case eoGreater: return result == kCompareGreater;
    case eoLess: return result == kCompareLess;
    case eoGreaterOrEqual: return result != kCompareLess;
    case eoLessOrEqual: return result != kCompareGreater;
    default:
      throw EVRXException("Unknown operator: '%s'", {OperatorName(op)}, kErrExprUnknownOperator);
  }
}

// Example: x > ALL (sub) is first mirrored to "<" and then negated to ">=", so the search looks
// for a row r >= x and ALL holds if none is found. x > ANY only mirrors, looking for r < x, which
// is the same test as x > r.
uint8_t TVRXExprNodeComparison::QuantifiedSearchOperator(uint8_t op, uint8_t quantifier) {
  // The subquery column moves to the left: the operator is mirrored.
  switch (op) {
    case eoGreater: op = eoLess; break;
    case eoLess: op = eoGreater; break;
    case eoGreaterOrEqual: op = eoLessOrEqual; break;
    case eoLessOrEqual: op = eoGreaterOrEqual; break;
    default: break;
  }
  if (quantifier != eqAll) return op;
  // ALL holds when no row satisfies the negation.
  switch (op) {
    case eoEqual: return eoNotEqual;
    case eoNotEqual: return eoEqual;
    case eoGreater: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreater;
    case eoLess: return eoGreaterOrEqual;
    // Reached by ">=" after mirroring, and also by any code not listed above.
    default: return eoLess;  // >=
  }
}

// Runs after the children are prepared and only for two operands. In either order, a constant
// compared with a bound field stored as narrow text is converted from wide text to String, so that
// both sides have the same width.
void TVRXExprNodeComparison::Prepare() {
  TVRXExprNode::Prepare();
  if (children_.size() != 2) return;
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TVRXExprNodeField*>(children_[static_cast<size_t>(side)].get());
    auto* constant = dynamic_cast<TVRXExprNodeConst*>(children_[static_cast<size_t>(1 - side)].get());
    if (field != nullptr && constant != nullptr && field->Source() != nullptr &&
        IsNarrowText(field->Column().storageType) && IsWideTextType(constant->Value().DataType()))
      constant->ChangeType(B::String);
  }
}

// Only the six comparison codes with exactly two children are evaluated. The left side is
// evaluated first. A quantified comparison needs a subquery as its right child and never evaluates
// it through GetValue.
const TVRXVariant& TVRXExprNodeComparison::GetValue() {
  if (operator_ < eoEqual || operator_ > eoLessOrEqual || children_.size() != 2)
    ThrowUnknownOperator();
  const TVRXVariant& left = children_[0]->GetValue();
  if (quantifier_ != eqNone) {
    auto* sub = dynamic_cast<TVRXExprNodeSubquery*>(children_[1].get());
    if (sub == nullptr) ThrowUnknownOperator();
    const bool found = sub->AnySatisfies(QuantifiedSearchOperator(operator_, quantifier_), left);
    // An empty result satisfies neither ANY nor ALL.
    SetLogical(value_, quantifier_ == eqAny ? found : (!found && sub->HasRows()));
    return value_;
  }
  const TVRXVariant& right = children_[1]->GetValue();
  // Raw codes are always compared; partial matching and case folding come from the node's flags.
  const int result =
      left.Compare(right, {.rawCodes = true, .partial = partial_ != 0, .ignoreCase = caseInsensitive_ != 0});
  SetLogical(value_, Satisfies(operator_, result, sqlNulls_));
  return value_;
}

// ---- boolean operators ----

const TVRXVariant& TVRXExprNodeBoolean::GetValue() {
  switch (operator_) {
    // NOT keeps NULL as NULL and otherwise inverts the operand.
    case eoNot: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      if (v.IsNull())
        SetNullLogical(value_);
      else
        SetLogical(value_, !v.GetAsLogical());
      return value_;
    }
    case eoAnd:
    case eoOr: {
      // Three-valued logic: OR stops at the first true and AND at the first false, and later
      // children are not evaluated. Without a deciding value, any NULL makes the result NULL. For
      // example, AND over (true, NULL) gives NULL, while AND over (NULL, false) gives false.
      const bool stopOn = operator_ == eoOr;
      bool sawNull = false;
      for (auto& child : children_) {
        if (child->Detached() && operator_ == eoAnd) continue;  // the index range holds it
        const TVRXVariant& v = child->GetValue();
        if (v.IsNull()) {
          sawNull = true;
        } else if (v.GetAsLogical() == stopOn) {
          SetLogical(value_, stopOn);
          return value_;
        }
      }
      if (sawNull)
        SetNullLogical(value_);
      else
        SetLogical(value_, !stopOn);
      return value_;
    }
    case eoIn:
    case eoNotIn: {
      // A NULL tested value yields NULL before any list item or subquery is touched.
      const TVRXVariant& tested = children_.at(0)->GetValue();
      if (tested.IsNull()) {
        SetNullLogical(value_);
        return value_;
      }
      bool found = false;
      // A subquery as the second child answers the whole test. Otherwise children from index 1
      // onward form the list, and the scan stops at the first raw-code match.
      if (auto* sub = dynamic_cast<TVRXExprNodeSubquery*>(children_.at(1).get())) {
        found = sub->Contains(tested);
      } else {
        for (size_t i = 1; i < children_.size() && !found; ++i)
          found = tested.Compare(children_[i]->GetValue(), {.rawCodes = true}) == kCompareEqual;
      }
      // Comparing `found` with whether the code is IN inverts the answer for NOT IN.
      SetLogical(value_, found == (operator_ == eoIn));
      return value_;
    }
    case eoExists: {
      auto* sub = dynamic_cast<TVRXExprNodeSubquery*>(children_.at(0).get());
      if (sub == nullptr) ThrowUnknownOperator();
      SetLogical(value_, sub->HasRows());
      return value_;
    }
    case eoBetween:
    case eoNotBetween: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      const TVRXVariant& low = children_.at(1)->GetValue();
      const TVRXVariant& high = children_.at(2)->GetValue();
      // Any NULL among the value and the bounds yields NULL. Both bounds are inclusive and are not
      // reordered: 5 BETWEEN 5 AND 7 is true, and 5 BETWEEN 7 AND 1 is false.
      if (v.IsNull() || low.IsNull() || high.IsNull()) {
        SetNullLogical(value_);
        return value_;
      }
      const bool inside = v.Compare(low) != kCompareLess && v.Compare(high) != kCompareGreater;
      SetLogical(value_, inside == (operator_ == eoBetween));
      return value_;
    }
    case eoLike:
    case eoNotLike: {
      const TVRXVariant& text = children_.at(0)->GetValue();
      const TVRXVariant& pattern = children_.at(1)->GetValue();
      if (text.IsNull() || pattern.IsNull()) {
        SetNullLogical(value_);
        return value_;
      }
      // The common type of both operands decides between wide and narrow matching, and it must be
      // a text type.
      const B common = CommonBaseType(text.DataType(), pattern.DataType(), false);
      if (!IsTextType(common))
        throw EVRXException("Not string argument in function '%s'", {"LIKE"}, kErrExprNotString);
      bool match;
      if (IsWideTextType(common))
        match = MatchLikePattern(std::u16string_view(text.GetAsWideString()),
                                 std::u16string_view(pattern.GetAsWideString()),
                                 caseInsensitive_);
      else
        match = MatchLikePattern(std::string_view(text.GetAsString()),
                                 std::string_view(pattern.GetAsString()), caseInsensitive_);
      SetLogical(value_, match == (operator_ == eoLike));
      return value_;
    }
    case eoIsNull:
    case eoIsNotNull:
      // IS NULL and IS NOT NULL never yield NULL themselves.
      SetLogical(value_, children_.at(0)->GetValue().IsNull() == (operator_ == eoIsNull));
      return value_;
    default:
      ThrowUnknownOperator();
  }
}

// ---- arithmetic ----

namespace {
// The native error of an integer sum outside its type (the values' engine).
constexpr int32_t kErrAddOverflow = 30065;
}  // namespace

// terms_ holds pointers to the children's own values, so it is valid only until those children are
// evaluated again. The NULL result of a sum takes the first term's type; for example, 1 + NULL
// gives a NULL of the integer type.
const TVRXVariant& TVRXExprNodeArithmetic::GetValue() {
  switch (operator_) {
    case eoSum: {
      // Every term is evaluated once. A NULL term makes a sum NULL; a text
      // among the terms makes it a concatenation, where a NULL joins as
      // nothing.
      terms_.clear();
      bool anyNull = false;
      bool anyText = false;
      B typed = B::Unknown;
      for (auto& child : children_) {
        const TVRXVariant& v = child->GetValue();
        terms_.push_back(&v);
        anyNull = anyNull || v.IsNull();
        anyText = anyText || IsTextType(v.DataType());
        if (typed == B::Unknown) typed = v.DataType();
      }
      if (anyNull && !anyText) {
        value_.Clear(typed);
        return value_;
      }
      // The first term is copied into value_, and the remaining terms are added in child order.
      value_.Assign(*terms_.at(0), true);
      for (size_t i = 1; i < children_.size(); ++i) {
        const TVRXExprNode& term = *children_[i];
        // "a - b" is held as a sum with a negate node. An add overflow on such a term is reported
        // with "-" rather than "+", while every other exception is rethrown unchanged.
        try {
          value_.Add(*terms_[i]);
        } catch (const EVRXException& e) {
          // A subtraction is the sum with the negated term: its overflow
          // names the operator as written.
          if (e.NativeError() != kErrAddOverflow || term.Operator() != eoNegate ||
              dynamic_cast<const TVRXExprNodeArithmetic*>(&term) == nullptr)
            throw;
          throw EVRXException("Integer overflow in numeric operator '%s'", {"-"}, kErrAddOverflow);
        }
      }
      return value_;
    }
    // A NULL operand gives a NULL of the same type; otherwise the operand is copied and then
    // negated in place.
    case eoNegate: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      if (v.IsNull()) {
        value_.Clear(v.DataType());
        return value_;
      }
      value_.Assign(v, true);
      value_.Negate();
      return value_;
    }
    case eoMultiply:
    case eoDivide: {
      const TVRXVariant& left = children_.at(0)->GetValue();
      const TVRXVariant& right = children_.at(1)->GetValue();
      if (left.IsNull() || right.IsNull()) {
        // The NULL result takes the type of the NULL operand, and the left one is used when both
        // are NULL.
        value_.Clear(left.IsNull() ? left.DataType() : right.DataType());
        return value_;
      }
      value_.Assign(left, true);
      if (operator_ == eoMultiply)
        value_.Multiply(right);
      else
        value_.Divide(right);
      return value_;
    }
    default:
      ThrowUnknownOperator();
  }
}

}  // namespace vrx
