/*
 * Holds parameters in a map from case-folded name to value, kind and listeners, with a TKsRegistry
 * as their lasting copy. FMode decides whether SetValue writes: Reset switches writing off while
 * SetDefaults declares the set, and Load then lays the registry's values over those defaults. For
 * a changed value SetValue updates memory first, calls the listeners next and writes last.
 * WriteTogether puts the writes of several such calls into one store transaction.
 */
#include "update/RegParams.h"

#include <algorithm>

#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/TextFold.h"

using platform::Variant;
using platform::VarType;

namespace {

// The 32 bits a DWORD value holds for an integer parameter: a long word keeps
// its bits (4294967295 is stored as -1), every other value must fit an Integer.
int32_t DWordOf(const Variant& value) {
  if (value.Type() == VarType::UInt32)
    return static_cast<int32_t>(static_cast<uint32_t>(value.ToInt64()));
  return value.ToInt();
}

}  // namespace

// Each call makes a new pointer, so two listeners made from the same procedure count as different.
// Keep the returned pointer to be able to remove the listener.
TClientParamsListener MakeParamsListener(std::function<void()> proc) {
  return std::make_shared<const std::function<void()>>(std::move(proc));
}

TParams::TParams() : FReg(std::make_unique<TKsRegistry>()) {
  // The root is copied now, so ClientIdentity has to be filled in before a TParams is constructed.
  FReg->SetRootSection(ClientIdentity.RegistryRoot);
  FReg->SetSection("Params");
}

TParams::~TParams() = default;

TParams::TEntry& TParams::Find(const std::string& name) {
  auto it = FValueList.find(platform::FoldCase(name));
  if (it == FValueList.end()) throw platform::Exception("Параметр " + name + " не найден");
  return it->second;
}

const TParams::TEntry& TParams::Find(const std::string& name) const {
  // The cast is sound only while the non-const Find does nothing but look up.
  return const_cast<TParams*>(this)->Find(name);
}

void TParams::Reset() {
  const TParamMode old = FMode;
  FMode = mdSetDefault;
  try {
    // On a repeated Reset the entries exist already, so SetValue puts changed ones back to their
    // defaults and calls their listeners. Parameters that SetDefaults does not name keep their
    // values.
    SetDefaults();
  } catch (...) {
    FMode = old;
    throw;
  }
  FMode = old;
}

void TParams::Load() {
  Reset();
  for (auto& [fold, entry] : FValueList) {
    switch (entry.Data.vType) {
      case tpInteger:
        // The held value becomes a signed 32-bit integer even if it was declared as a long word: a
        // default of 4294967295 is passed and returned as -1.
        entry.Data.value = FReg->ReadInteger(entry.Name, DWordOf(entry.Data.value));
        break;
      case tpBool:
        entry.Data.value = FReg->ReadBool(entry.Name, entry.Data.value.ToBool());
        break;
      case tpString:
        entry.Data.value = FReg->ReadString(entry.Name, entry.Data.value.ToString());
        break;
      case tpInt64:
        break;  // never stored: refused when first set
    }
  }
}

Variant TParams::GetValue(const std::string& name) const { return Find(name).Data.value; }

namespace {

TParamType TypeOf(const Variant& value) {
  switch (value.Type()) {
    case VarType::Int32:
    case VarType::UInt32:  // a long word
      return tpInteger;
    case VarType::Boolean:
      return tpBool;
    case VarType::String:
      return tpString;
    case VarType::Int64:
      throw platform::Exception("Параметр int64 пока не обрабатывается");
    default:
      throw platform::Exception("Неверный тип параметра");
  }
}

}  // namespace

void TParams::SetValue(const std::string& name, const Variant& value) {
  const std::string fold = platform::FoldCase(name);
  auto it = FValueList.find(fold);
  if (it != FValueList.end()) {
    TEntry& entry = it->second;
    // An equal value is not written either, so a parameter still at its default may have no value
    // in the registry.
    if (entry.Data.value == value) return;
    // vType keeps the kind of the first value, and Write converts the new value by that kind.
    entry.Data.value = value;
    if (entry.Data.listeners) {
      // A copy: a listener may add or remove listeners while we call them.
      const std::vector<TClientParamsListener> listeners = *entry.Data.listeners;
      // A listener that throws ends SetValue here: the new value stays in memory, and neither the
      // remaining listeners nor the write follow.
      for (const auto& listener : listeners) (*listener)();
    }
    // entry still refers to the map's node, because inserting into a std::map leaves references
    // valid. If a listener set this parameter again, the latest value is written.
    if (FMode == mdNormal) Write(entry);
    return;
  }
  // TypeOf throws before anything is inserted, so a refused value leaves no entry behind. A new
  // name has no listeners to call, since addListener demands an existing parameter.
  TEntry entry{name, {value, TypeOf(value), nullptr}};
  const TEntry& added = FValueList.emplace(fold, std::move(entry)).first->second;
  if (FMode == mdNormal) Write(added);
}

void TParams::WriteTogether(const std::function<void()>& AChanges) {
  // The writes in AChanges join the transaction because they use the same store object; AChanges
  // must therefore not change the registry's hive, which would destroy that store.
  platform::TRegistry::TWriteTransaction transaction(FReg->Store());
  try {
    AChanges();
  } catch (...) {
    // What was set before the failure stays set, in memory and in the store;
    // should the commit fail as well, the first failure is the one to tell.
    try {
      transaction.Commit();
    } catch (const platform::Exception&) {
    }
    throw;
  }
  transaction.Commit();
}

void TParams::Write(const TEntry& entry) {
  switch (entry.Data.vType) {
    case tpInteger:
      FReg->WriteInteger(entry.Name, DWordOf(entry.Data.value));
      break;
    case tpBool:
      FReg->WriteBool(entry.Name, entry.Data.value.ToBool());
      break;
    case tpString:
      FReg->WriteString(entry.Name, entry.Data.value.ToString());
      break;
    case tpInt64:
      break;
  }
}

void TParams::addListener(const std::string& paramName, const TClientParamsListener& listener) {
  // The parameter must exist by now, so listeners are added after Load, Reset or a first SetValue.
  TParamData& data = Find(paramName).Data;
  if (!data.listeners) data.listeners = std::make_unique<std::vector<TClientParamsListener>>();
  if (std::find(data.listeners->begin(), data.listeners->end(), listener) == data.listeners->end())
    data.listeners->push_back(listener);
}

void TParams::removeListener(const std::string& paramName, const TClientParamsListener& listener) {
  TParamData& data = Find(paramName).Data;
  if (!data.listeners) return;
  auto& list = *data.listeners;
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}
