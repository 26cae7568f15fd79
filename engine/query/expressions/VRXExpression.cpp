/*
 * Builds expression trees, either by parsing from a lexer or directly for Locate, then binds them
 * to a cursor or to operators, prepares them and evaluates them per record. The tree lives in
 * root_, and prepared_ records whether Prepare has run since the last rebinding or change. The
 * usual order is to build, then bind, then set a record, then call GetValue or IsTrue;
 * BindToCursor prepares at once, while SetRecordBuffer prepares lazily. TakeConjuncts,
 * ExtractJoinConditions and AndWith reshape only the direct children of a root AND, which is why
 * ParseCondition flattens nested ANDs one level.
 */
#include "engine/query/expressions/VRXExpression.h"

#include "engine/base/VRXExcept.h"
#include "engine/query/expressions/VRXExprParser.h"
#include "platform/locale/Locale.h"

namespace vrx {

TVRXExpression::~TVRXExpression() = default;

void TVRXExpression::ParseFilter(TVRXExprRowSource* cursor, std::string_view text,
                                 bool caseInsensitive, bool partialCompare) {
  // The old tree is dropped first, so a failed parse leaves the expression empty. The options are
  // stored before ParseCondition because it reads them into the parse options and binds to
  // cursor_.
  root_.reset();
  cursor_ = cursor;
  caseInsensitive_ = caseInsensitive;
  partialCompare_ = partialCompare;
  TVRXLexer lexer(text, nullptr);
  if (!lexer.NextStatement()) throw EVRXException("Blank SQL command", kErrParseBlank);
  // No query is passed, so inMemory_ and databaseName_ keep their earlier values.
  ParseCondition(nullptr, lexer);
  TToken rest;
  // Any leftover token, or a second statement, rejects the whole filter. For "A = 1; B = 2" the
  // condition stops at ";" with no current token, so the lexer steps into the next statement to
  // report "B".
  if (lexer.CurrentToken(rest) || lexer.StatementCount() > 1) {
    root_.reset();
    if (rest.kind == tktNone) {
      // A ";" split the text: the filter is one condition.
      lexer.NextStatement();
      lexer.CurrentToken(rest);
    }
    throw EVRXException("Unexpected token '%s' found at line %d, column %d",
                        {rest.text, rest.line, rest.column}, kErrParseUnexpectedToken);
  }
}

void TVRXExpression::ParseCondition(TVRXExprQueryContext* query, TVRXLexer& lexer) {
  // When a query is given, it refreshes inMemory_ and databaseName_ before they are copied into
  // the options.
  prepared_ = false;
  root_.reset();
  if (query != nullptr) {
    inMemory_ = query->InMemory();
    databaseName_ = query->DatabaseName();
  }
  TVRXExprParseOptions options{caseInsensitive_, partialCompare_, sqlNulls_, inMemory_};
  std::unique_ptr<TVRXExprNode> root = ParseSearchCondition(lexer, query, options);
  // Flattening goes only one level deep: AND(AND(a,b),c) becomes AND(a,b,c), but an AND nested
  // further down stays put. The dynamic_cast admits only boolean nodes, not other nodes whose
  // operator reads eoAnd.
  if (root->Operator() == eoAnd) {
    // Conjuncts of ANDs below the top one become conjuncts of the top.
    auto flat = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
    for (auto& child : root->TakeChildren()) {
      if (child->Operator() == eoAnd && dynamic_cast<TVRXExprNodeBoolean*>(child.get()))
        for (auto& grandChild : child->TakeChildren()) flat->AddChild(std::move(grandChild));
      else
        flat->AddChild(std::move(child));
    }
    root = std::move(flat);
  }
  root_ = std::move(root);
  // Only a cursor set earlier, as ParseFilter does, binds and prepares here; otherwise the caller
  // binds later.
  if (cursor_ != nullptr) BindToCursor(cursor_);
}

// Unlike ParseCondition, the value tree is neither flattened nor bound, even when cursor_ is set.
void TVRXExpression::ParseValue(TVRXExprQueryContext* query, TVRXLexer& lexer) {
  prepared_ = false;
  root_.reset();
  if (query != nullptr) {
    inMemory_ = query->InMemory();
    databaseName_ = query->DatabaseName();
  }
  TVRXExprParseOptions options{caseInsensitive_, partialCompare_, sqlNulls_, inMemory_};
  root_ = ParseValueExpression(lexer, query, options);
}

namespace {

// Every byte up to the space character counts as blank, which includes control characters.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Builds field-on-the-left, constant-on-the-right comparisons with an empty table qualifier, so
// the field resolves by name alone.
std::unique_ptr<TVRXExprNode> LocateComparison(std::string field, const TVRXVariant& value,
                                               uint8_t op, bool partial, bool caseInsensitive) {
  auto node = std::make_unique<TVRXExprNodeComparison>(op, false);
  node->SetPartial(partial);
  node->SetCaseInsensitive(caseInsensitive);
  node->AddChild(std::make_unique<TVRXExprNodeField>("", std::move(field)));
  node->AddChild(std::make_unique<TVRXExprNodeConst>(value));
  return node;
}

}  // namespace

void TVRXExpression::BuildLocate(TVRXExprRowSource* cursor, std::string_view fieldNames,
                                 std::span<const TVRXVariant> values, bool partial,
                                 bool caseInsensitive) {
  prepared_ = false;
  root_.reset();
  std::vector<std::string> names;
  // The split of " a ;b" gives "A" and "B". A trailing ";" or an empty text yields an empty name,
  // which still counts against the values.
  for (size_t start = 0;;) {
    const size_t end = fieldNames.find(';', start);
    names.push_back(locale::UpperCase(TrimBlanks(fieldNames.substr(start, end - start))));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (names.size() != values.size())
    throw EVRXException("Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {names.size(), values.size()}, kErrExprCountMismatch);
  sqlNulls_ = false;
  // A single name gets a bare comparison with no AND wrapper.
  if (names.size() == 1) {
    root_ = LocateComparison(names[0], values[0], eoEqual, partial, caseInsensitive);
  } else {
    auto all = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
    for (size_t i = 0; i < names.size(); ++i)
      all->AddChild(LocateComparison(names[i], values[i], eoEqual, partial, caseInsensitive));
    root_ = std::move(all);
  }
  cursor_ = cursor;
  if (cursor_ != nullptr) BindToCursor(cursor_);
}

void TVRXExpression::BuildLocateValue(TVRXExprRowSource* cursor, std::string_view fieldName,
                                      const TVRXVariant& value, uint8_t op) {
  prepared_ = false;
  // Unlike BuildLocate, the name is neither trimmed nor upper-cased, and partial and
  // case-insensitive matching are off.
  root_ = LocateComparison(std::string(fieldName), value, op, false, false);
  sqlNulls_ = false;
  cursor_ = cursor;
  if (cursor_ != nullptr) BindToCursor(cursor_);
}

// The pointer refers either to result_, which the next call overwrites, or to the root's own
// value, so callers must read it before evaluating again.
const TVRXVariant* TVRXExpression::GetValue(bool keepNull) {
  if (!root_) return nullptr;
  // A detached root is answered true without being evaluated.
  if (root_->Detached()) {
    // An index range enforces the whole condition for this scan.
    result_.Clear(TVRXBaseFieldType::Logical);
    result_.SetAsLogical(true);
    return &result_;
  }
  const TVRXVariant& v = root_->GetValue();
  if (v.IsNull() && !keepNull) {
    result_.Clear(TVRXBaseFieldType::Logical);
    result_.SetAsLogical(false);
    return &result_;
  }
  return &v;
}

bool TVRXExpression::IsTrue() {
  const TVRXVariant* v = GetValue(false);
  // An empty expression raises an error here instead of reading as false; a NULL result already
  // became false in GetValue.
  if (v == nullptr) throw EVRXException("Value is Null", kErrExprValueIsNull);
  return v->GetAsLogical();
}

bool TVRXExpression::IsAggregate() const { return root_ && root_->IsAggregate(); }

void TVRXExpression::ResetAggregates() {
  if (root_) root_->ResetAggregate();
}

void TVRXExpression::Accumulate() {
  if (root_) root_->Accumulate();
}

void TVRXExpression::BindToOperators(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                     TVRXExprRowSource* outerCursor) {
  // Binding to operators does not prepare the tree; the first SetRecordBuffer does.
  prepared_ = false;
  if (root_) root_->BindToOperators(op, outerOperator, outerCursor);
}

void TVRXExpression::BindToCursor(TVRXExprRowSource* cursor, TVRXExprRowSource* op,
                                  TVRXExprRowSource* outerCursor) {
  if (!root_) return;
  // Binding must come before Prepare, because what Prepare settles depends on where the fields are
  // bound.
  root_->BindToCursor(cursor, op, outerCursor);
  root_->Prepare();
  prepared_ = true;
}

void TVRXExpression::SetRecordBuffer(const void* buffer, bool outer) {
  if (!root_) return;
  root_->SetRecordBuffer(buffer, outer);
  // What preparing settles depends on the binding, not on the record.
  if (!prepared_) {
    root_->Prepare();
    prepared_ = true;
  }
}

TVRXAdvancedFieldType TVRXExpression::GetDataType() {
  return root_ ? root_->GetDataType() : TVRXAdvancedFieldType::Unknown;
}

int32_t TVRXExpression::GetDataSize() { return root_ ? root_->GetDataSize() : 0; }

bool TVRXExpression::IsEmpty() const {
  if (!root_ || root_->Detached()) return true;
  // A root that is not boolean, such as a comparison or a field, is never empty.
  if (dynamic_cast<const TVRXExprNodeBoolean*>(root_.get()) == nullptr) return false;
  if (root_->ChildCount() == 0) return true;
  // A root AND whose conjuncts are all detached tests nothing.
  if (root_->Operator() != eoAnd) return false;
  for (int32_t i = 0; i < root_->ChildCount(); ++i)
    if (!root_->Child(i).Detached()) return false;
  return true;
}

bool TVRXExpression::IsFieldReference() const {
  return dynamic_cast<const TVRXExprNodeField*>(root_.get()) != nullptr;
}

void TVRXExpression::GetFieldName(std::string& table, std::string& field) const {
  auto* node = dynamic_cast<const TVRXExprNodeField*>(root_.get());
  if (node == nullptr) throw EVRXException("Node is not field", kErrExprNodeNotField);
  table = node->TableName();
  field = node->FieldName();
}

// The pointers refer into the tree and become invalid once TakeConjuncts or ExtractJoinConditions
// removes those nodes.
std::vector<TVRXExprNode*> TVRXExpression::IndexCandidates() const {
  std::vector<TVRXExprNode*> out;
  if (!root_) return out;
  if (root_->Operator() == eoAnd && dynamic_cast<TVRXExprNodeBoolean*>(root_.get())) {
    for (int32_t i = 0; i < root_->ChildCount(); ++i) out.push_back(&root_->Child(i));
  } else {
    out.push_back(root_.get());
  }
  return out;
}

int32_t TVRXExpression::ExtractJoinConditions(TVRXExprRowSource* left, TVRXExprRowSource* right,
                                              std::vector<std::string>& leftFields,
                                              std::vector<std::string>& rightFields) {
  prepared_ = false;
  if (!root_) return 0;
  auto take = [&](TVRXExprNode& node) {
    // The static_casts rely on IsJoinCondition having admitted only nodes whose two children are
    // fields; the swap makes the field of `left` go to leftFields.
    auto* a = static_cast<TVRXExprNodeField*>(&node.Child(0));
    auto* b = static_cast<TVRXExprNodeField*>(&node.Child(1));
    if (!a->IsIn(left)) std::swap(a, b);
    leftFields.push_back(a->QualifiedName());
    rightFields.push_back(b->QualifiedName());
  };
  if (root_->Operator() == eoAnd && dynamic_cast<TVRXExprNodeBoolean*>(root_.get())) {
    int32_t taken = 0;
    // The index advances only when nothing was taken, because removing child i moves the next one
    // into its place. A removed node is destroyed, and only its names are kept.
    for (int32_t i = 0; i < root_->ChildCount();) {
      if (root_->Child(i).IsJoinCondition(left, right)) {
        take(root_->Child(i));
        root_->TakeChild(i);
        ++taken;
      } else {
        ++i;
      }
    }
    // Freeing an AND whose children were all taken makes IsEmpty report true afterwards.
    if (root_->ChildCount() == 0) root_.reset();
    return taken;
  }
  if (root_->IsJoinCondition(left, right)) {
    take(*root_);
    root_.reset();
    return 1;
  }
  return 0;
}

std::unique_ptr<TVRXExpression> TVRXExpression::TakeConjuncts(
    const std::function<bool(TVRXExprNode&)>& take) {
  prepared_ = false;
  if (!root_) return nullptr;
  std::vector<std::unique_ptr<TVRXExprNode>> taken;
  if (root_->Operator() == eoAnd && dynamic_cast<TVRXExprNodeBoolean*>(root_.get())) {
    for (int32_t i = 0; i < root_->ChildCount();) {
      if (take(root_->Child(i)))
        taken.push_back(root_->TakeChild(i));
      else
        ++i;
    }
    if (root_->ChildCount() == 0) root_.reset();
  } else if (take(*root_)) {
    taken.push_back(std::move(root_));
  }
  if (taken.empty()) return nullptr;
  // The options are copied, but cursor_ is not, so the new expression starts unbound and
  // unprepared.
  auto out = std::make_unique<TVRXExpression>();
  out->caseInsensitive_ = caseInsensitive_;
  out->partialCompare_ = partialCompare_;
  out->sqlNulls_ = sqlNulls_;
  out->inMemory_ = inMemory_;
  out->databaseName_ = databaseName_;
  if (taken.size() == 1) {
    out->root_ = std::move(taken.front());
  } else {
    auto node = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
    for (auto& term : taken) node->AddChild(std::move(term));
    out->root_ = std::move(node);
  }
  return out;
}

void TVRXExpression::AndWith(std::unique_ptr<TVRXExpression> other) {
  prepared_ = false;
  // When other has no tree, this expression is unchanged apart from losing its prepared state.
  if (!other || !other->root_) return;
  if (!root_) {
    root_ = std::move(other->root_);
    return;
  }
  auto node = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
  // Both sides are merged one level deep, so AND(a,b) joined with c becomes AND(a,b,c), which
  // keeps later conjunct extraction working.
  for (std::unique_ptr<TVRXExprNode>* side : {&root_, &other->root_}) {
    if ((*side)->Operator() == eoAnd && dynamic_cast<TVRXExprNodeBoolean*>(side->get())) {
      for (auto& child : (*side)->TakeChildren()) node->AddChild(std::move(child));
    } else {
      node->AddChild(std::move(*side));
    }
  }
  root_ = std::move(node);
}

}  // namespace vrx
