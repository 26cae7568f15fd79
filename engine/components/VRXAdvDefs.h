// The advanced field and index definitions a table component creates and
// restructures tables from: what the framework's FieldDefs and IndexDefs
// say, and what they cannot (default values, bounds, sequences, BLOB
// settings, an identity that lets a restructure carry a renamed field's
// data over).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/values/VRXTypes.h"
#include "engine/values/VRXVariant.h"
#include "platform/data/Field.h"

namespace vrx {

struct TVRXAdvFieldDef {
  std::string name;
  // The identity of an existing field (-1: a new field).
  int32_t objectID = -1;
  TVRXAdvancedFieldType dataType = TVRXAdvancedFieldType::Unknown;
  bool required = false;
  int32_t size = 0;
  TVRXVariant defaultValue;
  TVRXVariant minValue;
  TVRXVariant maxValue;
  int64_t increment = 1;
  int64_t initialValue = 0;
  int64_t minSequence = 0;
  int64_t maxSequence = std::numeric_limits<int64_t>::max();
  bool cycled = false;
  uint8_t blobCompressionAlgorithm = 0;
  uint8_t blobCompressionMode = 0;
  int32_t blobBlockSize = 0;  // <= 0: the engine's default
};

struct TVRXAdvIndexDef {
  std::string name;
  std::string fields;         // ";" or "," separated
  std::string descFields;
  std::string caseInsFields;
  uint8_t options = 0;        // data::TIndexOption bits
  // Maximum indexed length per field, ";"-separated; 20 where none given.
  std::string maxIndexedSizes;
  bool temporary = false;
};

template <typename Def>
class TVRXAdvDefs {
 public:
  Def& Add() { return items_.emplace_back(); }
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  Def& operator[](int32_t i) { return items_.at(static_cast<size_t>(i)); }
  const Def& operator[](int32_t i) const { return items_.at(static_cast<size_t>(i)); }
  int32_t IndexOf(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (data::SameName(items_[i].name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  Def* Find(std::string_view name) {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
  }
  // "Field '%s' not found".
  Def& Get(std::string_view name) {
    Def* def = Find(name);
    if (def == nullptr) data::DatabaseErrorFmt("Field '%s' not found", {std::string(name)});
    return *def;
  }
  void Assign(const TVRXAdvDefs& other) { items_ = other.items_; }
  std::vector<Def>& Items() { return items_; }
  const std::vector<Def>& Items() const { return items_; }

 private:
  std::vector<Def> items_;
};

using TVRXAdvFieldDefs = TVRXAdvDefs<TVRXAdvFieldDef>;

class TVRXAdvIndexDefs : public TVRXAdvDefs<TVRXAdvIndexDef> {
 public:
  // Copies `other`, leaving out temporary indexes and those whose name
  // holds "TEMPORARY" (any case) when `skipTemporary`.
  void AssignFrom(const TVRXAdvIndexDefs& other, bool skipTemporary);
};

}  // namespace vrx
