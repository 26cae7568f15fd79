// A dataset over a list of rows in memory, for the framework's tests: two
// fields (ID integer, Name string of 10, required), record buffers of
// [row id][bookmark flag][null byte + value per field][calculated area],
// and a log of the events and internal operations in their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"

namespace vrx::data::test {

// Keeps rows in a vector and builds each record buffer from one row. Rows are found by their row
// id, never by index, so positions stay right after inserts and deletes.
class ListDataSet : public TDataSet {
 public:
  // A stored row, where id is the dataset's own row id and data is the field area as it sits in a
  // record buffer after the header.
  struct Row {
    int32_t id;
    std::vector<uint8_t> data;
  };

  // Each event handler appends its event name to log, so tests can check the order of events
  // against the internal operations such as "open" and "post".
  ListDataSet() {
    beforeOpen = Logger("BeforeOpen");
    afterOpen = Logger("AfterOpen");
    beforeClose = Logger("BeforeClose");
    afterClose = Logger("AfterClose");
    beforeInsert = Logger("BeforeInsert");
    afterInsert = Logger("AfterInsert");
    beforeEdit = Logger("BeforeEdit");
    afterEdit = Logger("AfterEdit");
    beforePost = Logger("BeforePost");
    afterPost = Logger("AfterPost");
    beforeCancel = Logger("BeforeCancel");
    afterCancel = Logger("AfterCancel");
    beforeDelete = Logger("BeforeDelete");
    afterDelete = Logger("AfterDelete");
    beforeScroll = Logger("BeforeScroll");
    afterScroll = Logger("AfterScroll");
    onNewRecord = Logger("OnNewRecord");
  }
  // Closes before the vectors go away, so the close events and operations run on a live object.
  ~ListDataSet() override { Close(); }

  // Appends a row directly (not through the dataset).
  void AddRow(int32_t id, const std::string& name) {
    // The row id comes from nextId_, not from the id argument, which only fills the ID field; the
    // buffer starts zeroed, so a name of 10 characters still ends in a zero byte.
    Row row{nextId_++, std::vector<uint8_t>(kDataSize, 0)};
    row.data[0] = 1;
    std::memcpy(row.data.data() + 1, &id, 4);
    row.data[5] = 1;
    std::memcpy(row.data.data() + 6, name.data(), std::min<size_t>(name.size(), 10));
    rows.push_back(std::move(row));
  }

  std::vector<Row> rows;
  std::vector<std::string> log;
  // The next InternalPost calls raise, this many times.
  int failPosts = 0;

 protected:
  static constexpr size_t kHeader = 5;
  // Size of the ID field (presence byte plus 4 bytes) and the Name field (presence byte plus 11
  // bytes).
  static constexpr size_t kDataSize = 1 + 4 + 1 + 11;

  TDataSetNotify Logger(const char* name) {
    return [this, name](TDataSet&) { log.emplace_back(name); };
  }

  void InternalOpen() override {
    log.emplace_back("open");
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    open_ = true;
  }
  void InternalClose() override {
    log.emplace_back("close");
    BindFields(false);
    DestroyDefaultFields();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("ID", TFieldType::ftInteger);
    FieldDefs().Add("Name", TFieldType::ftString, 10, true);
  }
  uint8_t* AllocRecordBuffer() override {
    return new uint8_t[static_cast<size_t>(GetRecordSize())]();
  }
  void FreeRecordBuffer(uint8_t*& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  int32_t GetRecordSize() const override {
    // 5 + 17 = 22 bytes, plus whatever the calculated fields need.
    return static_cast<int32_t>(kHeader + kDataSize) + CalcFieldsSize();
  }
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool) override {
    int64_t at = position_;
    if (mode == TGetMode::gmCurrent) {
      // A current row that has since been deleted gives -1 here and so grError.
      at = IndexOf(current_);
      if (at < 0) return TGetResult::grError;
    }
    // Next and Prior step again past rows the filter rejects. Current does not step, so it reports
    // a rejected row as grError instead.
    for (;;) {
      if (mode == TGetMode::gmNext) ++at;
      if (mode == TGetMode::gmPrior) --at;
      if (at < 0) {
        // Parking at -1 or rows.size() makes the next step in the opposite direction land on the
        // first or last row.
        position_ = -1;
        return TGetResult::grBOF;
      }
      if (at >= static_cast<int64_t>(rows.size())) {
        position_ = static_cast<int64_t>(rows.size());
        return TGetResult::grEOF;
      }
      const Row& row = rows[static_cast<size_t>(at)];
      std::memcpy(buffer, &row.id, 4);
      buffer[4] = 0;
      std::memcpy(buffer + kHeader, row.data.data(), row.data.size());
      if (Filtered() && !RunFilterHandler(buffer)) {
        if (mode == TGetMode::gmCurrent) return TGetResult::grError;
        continue;
      }
      position_ = at;
      current_ = row.id;
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      return TGetResult::grOK;
    }
  }
  // -1 lies before row 0, so the following gmNext reads row 0; InternalLast works the same way
  // from the end.
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = static_cast<int64_t>(rows.size()); }
  void InternalInitRecord(uint8_t* buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(GetRecordSize()));
    const int32_t none = -1;
    // Row ids start at 1, so -1 marks a buffer that no row holds yet.
    std::memcpy(buffer, &none, 4);
  }
  void InternalEdit() override { log.emplace_back("edit"); }
  void InternalPost() override {
    // Logged before the failure check, so a refused post still shows in log; each refusal uses up
    // one count of failPosts.
    log.emplace_back("post");
    if (failPosts > 0) {
      --failPosts;
      throw EDatabaseError("post refused");
    }
    uint8_t* buffer = ActiveBuffer();
    std::vector<uint8_t> data(buffer + kHeader, buffer + kHeader + kDataSize);
    if (State() == TDataSetState::dsInsert) {
      const int32_t id = nextId_++;
      // The new id is written back into the buffer's header so that bookmarks and
      // InternalSetToRecord find the new row.
      std::memcpy(buffer, &id, 4);
      rows.push_back({id, data});
    } else {
      int32_t id = 0;
      std::memcpy(&id, buffer, 4);
      // An edited buffer keeps its row id in the header, so this id finds the row to overwrite.
      rows[static_cast<size_t>(IndexOf(id))].data = data;
    }
  }
  void InternalCancel() override { log.emplace_back("cancel"); }
  void InternalDelete() override {
    log.emplace_back("delete");
    int32_t id = 0;
    std::memcpy(&id, ActiveBuffer(), 4);
    rows.erase(rows.begin() + IndexOf(id));
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    // A bookmark is the 4 row-id bytes, which matches SetBookmarkSize(4) in InternalOpen.
    std::memcpy(&current_, bookmark.data(), 4);
    position_ = IndexOf(current_);
  }
  void InternalSetToRecord(uint8_t* buffer) override {
    std::memcpy(&current_, buffer, 4);
    position_ = IndexOf(current_);
  }
  void GetBookmarkData(const uint8_t* buffer, TBookmark& bookmark) const override {
    bookmark.assign(buffer, buffer + 4);
  }
  void SetBookmarkData(uint8_t* buffer, const TBookmark& bookmark) override {
    std::memcpy(buffer, bookmark.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override {
    return static_cast<TBookmarkFlag>(buffer[4]);
  }
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override {
    buffer[4] = static_cast<uint8_t>(flag);
  }
  // Each field: a null byte (1 = present), then the value; ID first.
  static size_t Offset(const TField& field) { return kHeader + (field.FieldNo() == 1 ? 0 : 5); }
  // The Name field is 10 characters plus one byte, which leaves room for a terminating zero.
  static size_t Width(const TField& field) { return field.FieldNo() == 1 ? 4 : 11; }
  bool GetDataFieldData(TField& field, uint8_t* record, void* buffer) override {
    const uint8_t* p = record + Offset(field);
    // A zero presence byte means null: the result is false and buffer is left as it was. A null
    // buffer only tests whether the field is present.
    if (p[0] == 0) return false;
    if (buffer != nullptr) {
      std::memset(buffer, 0, static_cast<size_t>(field.DataSize()));
      std::memcpy(buffer, p + 1, std::min(Width(field), static_cast<size_t>(field.DataSize())));
    }
    return true;
  }
  void SetDataFieldData(TField& field, uint8_t* record, const void* buffer) override {
    uint8_t* p = record + Offset(field);
    // A null buffer marks the field as null and leaves the old value bytes in place.
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
      std::memcpy(p + 1, buffer, std::min(Width(field), static_cast<size_t>(field.DataSize())));
  }

 private:
  // A linear search, so it returns -1 for ids that were deleted and for the -1 of a fresh buffer.
  int64_t IndexOf(int32_t id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return static_cast<int64_t>(i);
    return -1;
  }
  bool open_ = false;
  int64_t position_ = -1;
  int32_t current_ = -1;
  // Only ever increases, so a deleted row's id is never given again.
  int32_t nextId_ = 1;
};

}  // namespace vrx::data::test
