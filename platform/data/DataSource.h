// Data sources and data links: how controls, models and detail datasets
// follow a dataset. A TDataSource points at one dataset and fans the
// dataset's events out to its links; a TDataLink is one follower (a grid
// model, an edit, a detail table's master link) and overrides the
// notifications it cares about.
//
// Lifetimes: a data source must outlive its links or be detached from them
// first (setting a link's data source to nullptr); a dataset forgets a
// data source when either goes. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/data/DataCommon.h"

namespace vrx::data {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Refused with "Circular datalinks are not allowed" when `dataSet`
  // already depends on this source.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Editing a control starts editing the dataset.
  bool autoEdit = true;
  // The dataset's state as the links see it (dsInactive when disabled).
  TDataSetState State() const { return state_; }
  // Whether this source, through its dataset's master links, depends on
  // `dataSet` (which would make a cycle).
  bool IsLinkedTo(const TDataSet* dataSet) const;
  // Starts editing when AutoEdit allows it.
  void Edit();

  std::function<void(TDataSource&, TField*)> onDataChange;
  std::function<void(TDataSource&)> onStateChange;
  std::function<void(TDataSource&)> onUpdateData;

  const std::vector<TDataLink*>& Links() const { return links_; }

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, TField* field);
  void NotifyLinks(TDataEvent event, TField* field);
  void UpdateState();

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source is enabled and its dataset open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Starts editing the dataset through the source; true when it edits.
  bool Edit();
  // Stops the notifications while the link itself changes the dataset.
  bool updating = false;

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  // `field` nullptr: the whole record.
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField* /*field*/) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, TField* field);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
};

}  // namespace vrx::data
