/*
 * Keeps a record index on the shared B+-tree. Keys are built from records by TVRXRecordKeyRef,
 * each leaf value is the record's ID, and ties on a truncated key part are settled by reading full
 * records through TVRXIndexRecordSource. TVRXBTreeRecordIndex gets its tree and key layout only
 * from SetLayout, which CreateIndex and OpenIndex call, so that must happen before any call that
 * uses tree_ or keys_. GetRecord and ScanNext navigate from a current record or from conditions,
 * and a position cache can skip the search for the current record. TVRXBTreeIndexObject is the
 * index manager's wrapper: it holds its own copy of the definition and a root page, and the
 * factory gives it the stored or the temporary page manager.
 */
#include "engine/storage/btree/VRXBTreeIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/VRXExcept.h"
#include "engine/storage/metadata/VRXFieldDef.h"

namespace vrx {

TVRXIndex::TVRXIndex() : definition_(std::make_unique<TVRXIndexDef>()) {}

TVRXBTreeRecordIndex::TVRXBTreeRecordIndex(TVRXPageManager& pages, const TVRXFieldDefs& fields,
                                           TVRXIndexRecordSource* records)
    : pages_(pages), fields_(fields), records_(records) {}

TVRXBTreeRecordIndex::~TVRXBTreeRecordIndex() = default;

void TVRXBTreeRecordIndex::SetLayout(const TVRXIndexDef& definition) {
  // The key layout is built before definition_ is touched, so if its construction throws, the old
  // definition stays as it was.
  auto keys = std::make_unique<TVRXRecordKeyRef>(definition, fields_);
  definition_->Assign(definition);
  keys_ = std::move(keys);
  // Each layout gets a new tree with the record-ID tie-break on, and this object as its tie
  // resolver.
  tree_ = std::make_unique<TVRXBTree>(pages_, *keys_, true, static_cast<TVRXBTreeTieResolver*>(this));
  // A root of -1 means the index has no pages; CreateIndex then replaces it with a fresh root.
  tree_->SetRootPage(definition.RootPage());
}

void TVRXBTreeRecordIndex::CheckTree(int32_t nativeError) const {
  // No layout yet, or a dropped tree, raises with the caller's own error code, so each operation
  // reports its own number.
  if (!tree_ || tree_->RootPage() == -1) throw EVRXException("Invalid page number", nativeError);
}

int TVRXBTreeRecordIndex::ResolveCutTie(int32_t sessionID, const TVRXSearchRef& search,
                                        const TVRXRecordID& entry) {
  // Returns 0 (tie undecided) when there is no record source, the search carries no record, or the
  // entry's record cannot be read. Otherwise it returns the order of the two full records.
  if (records_ == nullptr || search.Record.empty()) return 0;
  scratchRecord_.resize(static_cast<size_t>(keys_->RecordSize()));
  if (!records_->ReadRecord(sessionID, entry, scratchRecord_)) return 0;
  return keys_->CompareRecords(search.Record, scratchRecord_);
}

void TVRXBTreeRecordIndex::CreateIndex(int32_t sessionID, TVRXIndexRecordSource* records,
                                       const TVRXIndexDef& definition) {
  SetLayout(definition);
  // The new root is written back into definition_, and every record the source yields is inserted
  // under its own ID.
  definition_->SetRootPage(tree_->Create(sessionID));
  if (records != nullptr)
    records->ForEachRecord(sessionID, [&](const TVRXRecordID& id, std::span<const uint8_t> r) {
      InsertRecord(sessionID, r, id);
    });
}

void TVRXBTreeRecordIndex::DropIndex(int32_t sessionID) {
  CheckTree(20119);
  tree_->Drop(sessionID);
  // After this the definition has no root, and CheckTree fails until the index is created again.
  definition_->SetRootPage(-1);
}

void TVRXBTreeRecordIndex::EmptyIndex(int32_t sessionID) {
  CheckTree(20120);
  tree_->Empty(sessionID);
}

void TVRXBTreeRecordIndex::OpenIndex(const TVRXIndexDef& definition) { SetLayout(definition); }

void TVRXBTreeRecordIndex::RebuildIndex(int32_t sessionID, TVRXIndexRecordSource* records) {
  DropIndex(sessionID);
  // CreateIndex gets a copy, so SetLayout's Assign into definition_ never reads from the object it
  // is writing. The copy already carries root -1 from DropIndex.
  const std::unique_ptr<TVRXIndexDef> definition(
      static_cast<TVRXIndexDef*>(definition_->Clone().release()));
  CreateIndex(sessionID, records, *definition);
}

std::vector<uint8_t> TVRXBTreeRecordIndex::BuildKey(std::span<const uint8_t> record) const {
  std::vector<uint8_t> key(static_cast<size_t>(keys_->KeySize()));
  keys_->BuildKey(record, key.data());
  return key;
}

void TVRXBTreeRecordIndex::InsertRecord(int32_t sessionID, std::span<const uint8_t> record,
                                        const TVRXRecordID& id) {
  const std::vector<uint8_t> key = BuildKey(record);
  // The leaf value is the record ID in kRecordIDSize bytes. The same ID also goes in
  // search.RecordID, as the tree's tie-break needs.
  uint8_t value[kRecordIDSize];
  StoreRecordID(value, id);
  tree_->Insert(sessionID, TVRXSearchRef{key.data(), &id, record}, value);
}

bool TVRXBTreeRecordIndex::DeleteRecord(int32_t sessionID, std::span<const uint8_t> record,
                                        const TVRXRecordID& id) {
  // The key is rebuilt from `record`, so this must be the record as it was indexed. The result is
  // false when no entry matches both the key and the ID.
  const std::vector<uint8_t> key = BuildKey(record);
  return tree_->Delete(sessionID, TVRXSearchRef{key.data(), &id, record});
}

bool TVRXBTreeRecordIndex::FindRecordPosition(int32_t sessionID, const TVRXRecordID& id,
                                              TVRXKeyPath& path,
                                              std::span<const uint8_t> record) {
  CheckTree(20124);
  const std::vector<uint8_t> key = BuildKey(record);
  return tree_->FindExact(sessionID, TVRXSearchRef{key.data(), &id, record}, path);
}

TVRXRecordID TVRXBTreeRecordIndex::RecordIDAt(int32_t sessionID, const TVRXKeyPath& path) {
  uint8_t value[kRecordIDSize];
  tree_->ReadEntry(sessionID, path, nullptr, value);
  return LoadRecordID(value);
}

bool TVRXBTreeRecordIndex::StepNext(int32_t sessionID, TVRXKeyPath& path) {
  return tree_->Next(sessionID, path);
}

bool TVRXBTreeRecordIndex::StepPrior(int32_t sessionID, TVRXKeyPath& path) {
  return tree_->Prior(sessionID, path);
}

void TVRXBTreeRecordIndex::GetRecord(int32_t sessionID, TVRXIndexNavigation& request,
                                     TVRXIndexPositionCache* cache) {
  // Result codes: 0 means found, 1 means nothing before, 2 means nothing after, 3 means the
  // current record could not be found. BeforeFirst returns the first entry (2 if the index is
  // empty), and AfterLast returns the last (1 if empty).
  if (request.Mode == grmCurrent)
    throw EVRXException("Invalid get record mode for index: grmCurrent", 20053);
  CheckTree(20121);
  TVRXKeyPath path;
  bool positioned = false;
  if (request.BeforeFirst) {
    positioned = tree_->First(sessionID, path);
    if (!positioned) {
      request.Result = 2;
      return;
    }
  } else if (request.AfterLast) {
    positioned = tree_->Last(sessionID, path);
    if (!positioned) {
      request.Result = 1;
      return;
    }
  } else {
    // A cached path is trusted only while its entry still holds the record;
    // following it from the root also refreshes the levels above the leaf,
    // whose entry counts tell a step whether a next entry exists.
    const bool cached = cache != nullptr && CachedPath(sessionID, *cache, request.RecordID, path);
    if (!cached) {
      scratchRecord_.resize(static_cast<size_t>(keys_->RecordSize()));
      // The current record is read fresh, because its key must be rebuilt from its present
      // contents to find its entry.
      std::vector<uint8_t> current(static_cast<size_t>(keys_->RecordSize()));
      if (records_ == nullptr || !records_->ReadRecord(sessionID, request.RecordID, current) ||
          !FindRecordPosition(sessionID, request.RecordID, path, current)) {
        request.Result = 3;
        return;
      }
    }
    // Example: with grmNext on the last entry, Next fails, so Result becomes 2 and nothing is read
    // or remembered.
    const bool moved = request.Mode == grmNext ? tree_->Next(sessionID, path)
                                               : tree_->Prior(sessionID, path);
    if (!moved) {
      request.Result = request.Mode == grmNext ? 2 : 1;
      return;
    }
  }
  request.RecordID = RecordIDAt(sessionID, path);
  request.Result = 0;
  if (!request.Record.empty() && records_ != nullptr)
    records_->ReadRecord(sessionID, request.RecordID, request.Record);
  // The path is remembered under the new record ID, so the next call that starts from this record
  // can skip the search.
  if (cache != nullptr) RememberPath(sessionID, *cache, request.RecordID, path);
}

bool TVRXBTreeRecordIndex::CachedPath(int32_t sessionID, const TVRXIndexPositionCache& cache,
                                      const TVRXRecordID& id, TVRXKeyPath& path) {
  // A cache entry counts only for this index, this session and this record ID, with a non-empty
  // path.
  if (cache.Index != this || cache.SessionID != sessionID || !(cache.RecordID == id) ||
      cache.Path.Empty() || !tree_)
    return false;
  path.CopyFrom(cache.Path);
  // A non-zero stamp that still matches means the tree has not changed since the path was
  // remembered, so it is used without reading a page.
  if (cache.Stamp != 0 && cache.Stamp == tree_->Stamp()) return true;
  try {
    TVRXRecordID atPath;
    // Otherwise the path is followed from the root, and it must still lead to this record's ID.
    // Any index exception on the way counts as a miss, so GetRecord falls back to a full search.
    return ReadEntryAtPath(sessionID, path, atPath) && atPath == id;
  } catch (const EVRXException&) {
    return false;
  }
}

void TVRXBTreeRecordIndex::RememberPath(int32_t sessionID, TVRXIndexPositionCache& cache,
                                        const TVRXRecordID& id, const TVRXKeyPath& path) const {
  cache.Index = this;
  cache.SessionID = sessionID;
  cache.RecordID = id;
  cache.Path.CopyFrom(path);
  // A stamp of 0 never passes the check in CachedPath, so such a cache entry is always checked
  // against the pages.
  cache.Stamp = tree_ ? tree_->Stamp() : 0;
}

std::unique_ptr<TVRXKeyPath> TVRXBTreeRecordIndex::CreatePosition() {
  return std::make_unique<TVRXKeyPath>();
}

void TVRXBTreeRecordIndex::FreePosition(std::unique_ptr<TVRXKeyPath>& path) { path.reset(); }

int TVRXBTreeRecordIndex::ComparePositions(const TVRXKeyPath* left, const TVRXKeyPath* right) {
  // Each side has its own error code: 10384 for left, 10385 for right.
  if (left == nullptr) throw EVRXException("Nil pointer occured", 10384);
  if (right == nullptr) throw EVRXException("Nil pointer occured", 10385);
  return CompareKeyPaths(*left, *right);
}

int64_t TVRXBTreeRecordIndex::GetRecordNumber(int32_t sessionID, const TVRXRecordID& id,
                                              std::span<const uint8_t> record) {
  CheckTree(20121);
  TVRXKeyPath path;
  // The key vector is a temporary that lives until the end of the whole expression, so its data
  // stays valid through FindExact.
  if (!tree_->FindExact(sessionID,
                        TVRXSearchRef{BuildKey(record).data(), &id, record}, path))
    return -1;
  // The result is a 1-based number. Example: 10 entries on earlier leaves and EntryIndex 2 give 10
  // + 2 + 1 = 13. It is -1 when the record is not indexed.
  return tree_->EntriesBeforeLeaf(sessionID, path) + path.Leaf().EntryIndex + 1;
}

TVRXRecordID TVRXBTreeRecordIndex::GetRecordIDByNumber(int32_t sessionID, int64_t number) {
  CheckTree(20121);
  TVRXKeyPath path;
  // An empty index raises 20074 before the range is checked. A number below 1 or past the last
  // entry raises 20075.
  if (!tree_->First(sessionID, path))
    throw EVRXException("Cannot retreive record from empty index", 20074);
  if (number < 1 || !tree_->SeekOrdinal(sessionID, number - 1, path))
    throw EVRXException("Cannot set RecNo greater than RecordCount", 20075);
  return RecordIDAt(sessionID, path);
}

void TVRXBTreeRecordIndex::ApplyDistinct(int32_t sessionID, TVRXIndexRecordSet& records,
                                         int32_t partsInUse) {
  CheckTree(20121);
  // Only the first partsInUse key parts are compared, for as long as `scope` lives.
  TVRXPartsInUseScope scope(*keys_, partsInUse);
  std::vector<uint8_t> lastKept;
  std::vector<uint8_t> lastRecord;
  std::vector<uint8_t> record;
  std::vector<TVRXRecordID> removed;
  tree_->ForEach(sessionID, [&](const uint8_t* key, const uint8_t* value) {
    const TVRXRecordID id = LoadRecordID(value);
    // Entries whose records are not in the set are skipped and do not replace lastKept. So two
    // equal keys with non-members between them still count as duplicates.
    if (!records.Contains(id)) return true;
    if (!lastKept.empty()) {
      TVRXKeyCompare c = keys_->CompareKeys(key, lastKept.data());
      int order = c.Order;
      // Keys that tie on a cut part are settled by the full records. If the record cannot be read,
      // the key order stands.
      if (c.CutTie && records_ != nullptr) {
        record.resize(static_cast<size_t>(keys_->RecordSize()));
        if (records_->ReadRecord(sessionID, id, record)) order = keys_->CompareRecords(record, lastRecord);
      }
      if (order == 0) {
        // Only the first record of each run of equal keys is kept. Later ones are collected and
        // removed after the walk, so the set does not change while ForEach is visiting.
        removed.push_back(id);
        return true;
      }
    }
    lastKept.assign(key, key + keys_->KeySize());
    // The kept record is needed only to settle later cut ties, so it is read only when the layout
    // has truncated parts.
    if (keys_->HasTruncatedParts() && records_ != nullptr) {
      lastRecord.resize(static_cast<size_t>(keys_->RecordSize()));
      records_->ReadRecord(sessionID, id, lastRecord);
    }
    return true;
  });
  for (const TVRXRecordID& id : removed) records.Remove(id);
}

std::unique_ptr<TVRXIndexScanState> TVRXBTreeRecordIndex::CreateScanState() {
  auto state = std::make_unique<TVRXIndexScanState>();
  state->Current = std::make_unique<TVRXKeyPath>();
  return state;
}

void TVRXBTreeRecordIndex::FreeScanState(std::unique_ptr<TVRXIndexScanState>& state) {
  state.reset();
}

bool TVRXBTreeRecordIndex::FindCondition(int32_t sessionID, const TVRXIndexCondition& condition,
                                         bool last, TVRXKeyPath& path) {
  CheckTree(20121);
  // Any condition other than None needs a key of at least KeySize bytes.
  if (condition.Kind != TVRXConditionKind::None &&
      static_cast<int32_t>(condition.Key.size()) < keys_->KeySize())
    throw EVRXException("Index error: invalid params", 20078);
  TVRXPartsInUseScope scope(*keys_, condition.KeyFieldCount);
  return tree_->FindCondition(sessionID, condition.Kind, condition.Key.data(), last, path);
}

bool TVRXBTreeRecordIndex::PositionOnCondition(int32_t sessionID,
                                               const TVRXIndexCondition* condition, bool last,
                                               TVRXKeyPath& path) {
  // Without a condition the scan starts at the first entry, or at the last when `last` is set.
  if (condition == nullptr) return last ? tree_->Last(sessionID, path) : tree_->First(sessionID, path);
  return FindCondition(sessionID, *condition, last, path);
}

bool TVRXBTreeRecordIndex::ScanNext(int32_t sessionID, bool restart, TVRXIndexScanState* state,
                                    TVRXRecordID& id, std::span<uint8_t> record,
                                    const TVRXIndexCondition* start,
                                    const TVRXIndexCondition* end, bool forward) {
  if (state == nullptr) throw EVRXException("Pointer is nil", 20077);
  // A restart on a scan that has already started is rejected. Finished is sticky: once set, every
  // later call returns false.
  if (restart && state->Started) throw EVRXException("Index error: invalid params", 20078);
  CheckTree(20121);
  if (!state->Current) state->Current = std::make_unique<TVRXKeyPath>();
  if (state->Finished) return false;
  TVRXKeyPath& current = *state->Current;
  if (!state->Started) {
    state->Started = true;
    // A forward scan starts at the first entry that meets the start condition, a backward scan at
    // the last.
    if (!PositionOnCondition(sessionID, start, !forward, current)) {
      state->Finished = true;
      return false;
    }
    if (end != nullptr) {
      state->End = std::make_unique<TVRXKeyPath>();
      // The end bound is the last entry that meets the end condition going forward, or the first
      // going backward. If no entry meets it, the scan ends before it returns anything.
      if (!FindCondition(sessionID, *end, forward, *state->End)) {
        state->Finished = true;
        return false;
      }
    }
  } else {
    const bool moved = forward ? tree_->Next(sessionID, current) : tree_->Prior(sessionID, current);
    if (!moved) {
      state->Finished = true;
      return false;
    }
  }
  if (state->End) {
    const int order = CompareKeyPaths(current, *state->End);
    // The scan stops once the current position passes the end bound in its own direction.
    if (forward ? order > 0 : order < 0) {
      state->Finished = true;
      return false;
    }
  }
  id = RecordIDAt(sessionID, current);
  if (!record.empty() && records_ != nullptr) records_->ReadRecord(sessionID, id, record);
  return true;
}

int TVRXBTreeRecordIndex::CompareRecordKeys(std::span<const uint8_t> left,
                                            std::span<const uint8_t> right, int32_t partsInUse) {
  TVRXPartsInUseScope scope(*keys_, partsInUse);
  return keys_->CompareRecords(left, right);
}

int TVRXBTreeRecordIndex::ConditionDirection(const TVRXIndexCondition& condition) {
  switch (condition.Kind) {
    case TVRXConditionKind::Greater:
    case TVRXConditionKind::GreaterOrEqual:
      // -1 marks a lower bound (Greater or GreaterOrEqual), 1 an upper bound, and 0 any other
      // kind.
      return -1;
    case TVRXConditionKind::Less:
    case TVRXConditionKind::LessOrEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TVRXBTreeRecordIndex::EstimateRangeCount(int32_t sessionID,
                                                 const TVRXIndexCondition& first,
                                                 const TVRXIndexCondition& second, int64_t total) {
  CheckTree(20125);
  // If the first condition is not a lower bound, the second is taken as the lower one, whatever
  // its kind.
  const bool firstIsLower = ConditionDirection(first) == -1;
  const TVRXIndexCondition& lower = firstIsLower ? first : second;
  const TVRXIndexCondition& upper = firstIsLower ? second : first;
  TVRXKeyPath from;
  TVRXKeyPath to;
  if (!FindCondition(sessionID, lower, false, from) || !FindCondition(sessionID, upper, true, to))
    return 0;
  // The share is the difference of the two bounds' relative positions. Example: 0.2 and 0.7 with
  // total 1000 give 500. The result is clamped to 0..total, so a negative total gives 0, and so
  // does a range with no matching entries.
  const double share = to.RelativePosition() - from.RelativePosition();
  const int64_t estimate = std::llround(share * static_cast<double>(total));
  return std::clamp<int64_t>(estimate, 0, std::max<int64_t>(total, 0));
}

bool TVRXBTreeRecordIndex::CheckUnique(int32_t sessionID, std::span<const uint8_t> record) {
  // Returns true when the record's key has no duplicate. Indexes that are neither unique nor
  // primary always pass.
  if (!definition_->Unique() && !definition_->Primary()) return true;
  CheckTree(20121);
  const std::vector<uint8_t> key = BuildKey(record);
  TVRXKeyPath path;
  if (!tree_->FindCondition(sessionID, TVRXConditionKind::Equal, key.data(), false, path))
    return true;
  // Without truncated parts, any entry with an equal key is a duplicate.
  if (!keys_->HasTruncatedParts() || records_ == nullptr) return false;
  // Keys that tie on a cut text are duplicates only when the full values
  // agree: look through the entries that may equal the key, up to the
  // first one that is surely above it (entries surely below may lie among
  // them, see TVRXBTree::FindCondition).
  std::vector<uint8_t> other(static_cast<size_t>(keys_->RecordSize()));
  std::vector<uint8_t> entryKey(static_cast<size_t>(keys_->KeySize()));
  do {
    uint8_t value[kRecordIDSize];
    tree_->ReadEntry(sessionID, path, entryKey.data(), value);
    const TVRXKeyCompare c = keys_->CompareKeys(entryKey.data(), key.data());
    if (!c.CutTie && c.Order > 0) break;
    // In a do-while, `continue` jumps to the loop condition, so Next still runs and the entry that
    // is surely below is passed over.
    if (!c.CutTie && c.Order < 0) continue;
    // An entry whose record cannot be read is treated as a duplicate.
    if (!records_->ReadRecord(sessionID, LoadRecordID(value), other)) return false;
    if (keys_->CompareRecords(record, other) == 0) return false;
  } while (tree_->Next(sessionID, path));
  return true;
}

bool TVRXBTreeRecordIndex::CheckUniqueOnUpdate(int32_t sessionID,
                                               std::span<const uint8_t> oldRecord,
                                               std::span<const uint8_t> newRecord) {
  // If the full records compare equal, the key does not change, so there is nothing new to check.
  if (keys_->CompareRecords(oldRecord, newRecord) == 0) return true;
  return CheckUnique(sessionID, newRecord);
}

void TVRXBTreeRecordIndex::InsertKey(const TVRXIndexRecordOperation& operation) {
  CheckTree(20127);
  InsertRecord(operation.SessionID, operation.NewRecord, operation.RecordID);
}

void TVRXBTreeRecordIndex::DeleteKey(const TVRXIndexRecordOperation& operation) {
  CheckTree(20121);
  // The entry is found from the old record. If it is missing, the call raises 20027.
  if (!DeleteRecord(operation.SessionID, operation.OldRecord, operation.RecordID))
    throw EVRXException("Index error: cannot delete entry. Entry not found", 20027);
}

void TVRXBTreeRecordIndex::UpdateKey(const TVRXIndexRecordOperation& operation) {
  CheckTree(20121);
  // Unchanged keys leave the index alone. Otherwise the old entry is deleted first, and if it is
  // missing the call raises 20250 before anything is inserted.
  if (keys_->CompareRecords(operation.OldRecord, operation.NewRecord) == 0) return;
  if (!DeleteRecord(operation.SessionID, operation.OldRecord, operation.RecordID))
    throw EVRXException("Index error: cannot delete entry. Entry not found", 20250);
  InsertRecord(operation.SessionID, operation.NewRecord, operation.RecordID);
}

int32_t TVRXBTreeRecordIndex::GetNodeCapacity() { return tree_->NodeCapacity(); }

bool TVRXBTreeRecordIndex::ReadEntryAtPath(int32_t sessionID, TVRXKeyPath& path,
                                           TVRXRecordID& id) {
  CheckTree(20121);
  uint8_t value[kRecordIDSize];
  // Page numbers and counts along the path are refreshed. The result is false when an entry index
  // is out of range.
  if (!tree_->ReadEntryAtPath(sessionID, path, nullptr, value)) return false;
  id = LoadRecordID(value);
  return true;
}

int64_t TVRXBTreeRecordIndex::PositionNumber(const TVRXKeyPath& path) const {
  return tree_->PositionNumber(path);
}

void TVRXBTreeRecordIndex::PathFromPositionNumber(int32_t sessionID, int64_t number,
                                                  TVRXKeyPath& path) {
  CheckTree(20121);
  // The tree's current depth is used to decode the number. The result has page numbers of -1 and
  // only entry indexes, the form ReadEntryAtPath follows.
  tree_->PathFromPositionNumber(number, tree_->Depth(sessionID), path);
}

// --- the index manager's view ------------------------------------------------

TVRXBTreeIndexObject::TVRXBTreeIndexObject(TVRXPageManager& pages, const TVRXFieldDefs& fields,
                                           TVRXIndexRecordSource* records,
                                           const TVRXIndexDef& definition)
    : index_(pages, fields, records),
      definition_(static_cast<TVRXIndexDef*>(definition.Clone().release())),
      records_(records) {
  // An index is opened only when the definition has a root. Otherwise it has no layout until
  // Build.
  if (definition.RootPage() != -1) index_.OpenIndex(definition);
}

void TVRXBTreeIndexObject::Build(int32_t sessionID) {
  // Any existing pages are dropped first. The new index is built from this object's own definition
  // with root -1, and the new root is then copied back into that definition.
  if (index_.RootPage() != -1) index_.DropIndex(sessionID);
  definition_->SetRootPage(-1);
  index_.CreateIndex(sessionID, records_, *definition_);
  definition_->SetRootPage(index_.RootPage());
}

void TVRXBTreeIndexObject::Empty(int32_t sessionID) {
  // An index that was never built has no pages, so nothing is done.
  if (index_.RootPage() != -1) index_.EmptyIndex(sessionID);
}

void TVRXBTreeIndexObject::Drop(int32_t sessionID) {
  if (index_.RootPage() != -1) index_.DropIndex(sessionID);
}

void TVRXBTreeIndexObject::InsertKey(int32_t sessionID, std::span<const uint8_t> record,
                                     const TVRXRecordID& recordID) {
  index_.InsertKey(TVRXIndexRecordOperation{sessionID, record, {}, recordID});
}

void TVRXBTreeIndexObject::DeleteKey(int32_t sessionID, std::span<const uint8_t> record,
                                     const TVRXRecordID& recordID) {
  index_.DeleteKey(TVRXIndexRecordOperation{sessionID, {}, record, recordID});
}

bool TVRXBTreeIndexObject::ContainsKey(int32_t sessionID, std::span<const uint8_t> record) {
  if (index_.RootPage() == -1) return false;
  const std::vector<uint8_t> key = index_.BuildKey(record);
  TVRXIndexCondition condition{TVRXConditionKind::Equal, key, 0};
  TVRXKeyPath path;
  // The same walk as CheckUnique, but it answers whether a matching entry exists. A record that
  // cannot be read is not a match here, while CheckUnique treats it as a duplicate.
  if (!index_.FindCondition(sessionID, condition, false, path)) return false;
  if (!index_.KeyLayout().HasTruncatedParts() || records_ == nullptr) return true;
  std::vector<uint8_t> other(static_cast<size_t>(index_.KeyLayout().RecordSize()));
  std::vector<uint8_t> entryKey(static_cast<size_t>(index_.KeyLayout().KeySize()));
  do {
    uint8_t value[kRecordIDSize];
    index_.Tree().ReadEntry(sessionID, path, entryKey.data(), value);
    const TVRXKeyCompare c = index_.KeyLayout().CompareKeys(entryKey.data(), key.data());
    // The first entry that is surely above the key ends the search with no match.
    if (!c.CutTie && c.Order > 0) return false;
    if (!c.CutTie && c.Order < 0) continue;
    if (records_->ReadRecord(sessionID, LoadRecordID(value), other) &&
        index_.KeyLayout().CompareRecords(record, other) == 0)
      return true;
  } while (index_.StepNext(sessionID, path));
  return false;
}

bool TVRXBTreeIndexObject::SameKey(std::span<const uint8_t> left, std::span<const uint8_t> right) {
  // The records count as the same key when CompareRecordKeys with partsInUse 0 returns 0.
  return index_.CompareRecordKeys(left, right, 0) == 0;
}

bool TVRXBTreeIndexObject::SameEntry(std::span<const uint8_t> left,
                                     std::span<const uint8_t> right) {
  if (index_.RootPage() == -1) return false;
  const TVRXRecordKeyRef& keys = index_.KeyLayout();
  // Both records' full keys are built, and their bytes are compared directly.
  std::vector<uint8_t> l(static_cast<size_t>(keys.FullKeySize()));
  std::vector<uint8_t> r(static_cast<size_t>(keys.FullKeySize()));
  keys.BuildFullKey(left, l.data());
  keys.BuildFullKey(right, r.data());
  return l == r;
}

int32_t TVRXBTreeIndexObject::RootPage() const { return index_.RootPage(); }

TVRXBTreeIndexFactory::TVRXBTreeIndexFactory(TVRXPageManager& stored, TVRXPageManager& temporary,
                                             const TVRXFieldDefs& fields,
                                             TVRXIndexRecordSource* records)
    : stored_(stored), temporary_(temporary), fields_(fields), records_(records) {}

std::unique_ptr<TVRXIndexObject> TVRXBTreeIndexFactory::OpenIndex(const TVRXIndexDef& definition) {
  // Definitions marked temporary get the temporary page manager; all others get the stored one.
  TVRXPageManager& pages = definition.Temporary() ? temporary_ : stored_;
  return std::make_unique<TVRXBTreeIndexObject>(pages, fields_, records_, definition);
}

}  // namespace vrx
