/*
 * Relays a dataset's state and events from a data source to its links, and keeps each link
 * registered with its source. The dataset calls the source's DataEvent: deUpdateState recomputes
 * the source's state and pushes it to every link's UpdateState, while other events reach the
 * links' notification methods and then the source's own handlers. A link adds itself to the
 * source's links_ in SetDataSource and removes itself there or in its destructor. Loops walk a
 * copy of links_ because a handler may detach links during the walk.
 */
#include "platform/data/DataSource.h"

#include <algorithm>

#include "platform/data/DataSet.h"

namespace vrx::data {

TDataSource::~TDataSource() {
  // Links that outlive the source forget it.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  if (dataSet_ != nullptr) dataSet_->UnregisterSource(this);
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Climbs the master chain: this source's dataset, then the dataset of that dataset's master
  // source, and so on. For example, with this source on detail D whose master source points at A,
  // IsLinkedTo(A) visits D, then A, and returns true.
  for (const TDataSet* d = dataSet_; d != nullptr;) {
    if (d == dataSet) return true;
    const TDataSource* master = d->MasterDataSource();
    d = master == nullptr ? nullptr : master->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // A dataset that already follows this source, directly or through masters, would close a cycle.
  if (dataSet != nullptr && dataSet->IsLinkedTo(this))
    DatabaseError("Circular datalinks are not allowed", this);
  if (dataSet_ != nullptr) dataSet_->UnregisterSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->RegisterSource(this);
  // The links then see the new dataset's state, or dsInactive when detached.
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only from browse; in edit or insert the dataset already edits.
  if (autoEdit && state_ == TDataSetState::dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  const TDataSetState state =
      enabled_ && dataSet_ != nullptr ? dataSet_->State() : TDataSetState::dsInactive;
  if (state == state_) return;
  const bool activeChanged =
      (state == TDataSetState::dsInactive) != (state_ == TDataSetState::dsInactive);
  state_ = state;
  // Links may detach themselves from within their callbacks, so a copy is walked.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  (void)activeChanged;
  if (onStateChange) onStateChange(*this);
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field) {
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end())
      link->DataEvent(event, field);
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  // A disabled source, or one with a closed or missing dataset, drops every event except state
  // updates.
  if (state_ == TDataSetState::dsInactive) return;
  NotifyLinks(event, field);
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      // The field is passed only for a field change; the other events concern the whole record or
      // dataset.
      if (onDataChange) onDataChange(*this, event == TDataEvent::deFieldChange ? field : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (onUpdateData) onUpdateData(*this);
      break;
    default:
      break;
  }
}

// --- links ----------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) {
    auto& links = dataSource_->links_;
    // Keeps the source from holding a dangling pointer to this link.
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
}

TDataSet* TDataLink::DataSet() const {
  return dataSource_ == nullptr ? nullptr : dataSource_->DataSet();
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) {
    auto& links = dataSource_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->links_.push_back(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // editing_ was set by UpdateState during the dataset's Edit; false when read-only, without
  // source, or when the dataset did not enter edit.
  return editing_;
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState state =
      dataSource_ == nullptr ? TDataSetState::dsInactive : dataSource_->State();
  SetActive(state != TDataSetState::dsInactive);
  SetEditing(!readOnly_ &&
             (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
              state == TDataSetState::dsSetKey));
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
  // The link is changing the dataset itself and must not react to its own change.
  if (updating) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      RecordChanged(field);
      break;
    case TDataEvent::deDataSetChange:
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The scroll distance is not known here, so 0 is passed.
      DataSetScrolled(0);
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateData();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

}  // namespace vrx::data
