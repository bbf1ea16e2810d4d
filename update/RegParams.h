// TParams: a named, typed set of parameters held in memory and mirrored into
// one registry key. A subclass declares the defaults; Load reads every
// declared parameter back from the registry; every change is written through
// at once and announced to the parameter's listeners.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Variant.h"
#include "update/KsRegistry.h"

// Whether changes are written to the registry (mdNormal) or not, while the
// defaults are declared (mdSetDefault).
enum TParamMode { mdNormal, mdSetDefault };
// The kind of a parameter, fixed by the variant type of its first value.
enum TParamType { tpInteger, tpBool, tpString, tpInt64 };

// A listener, called without arguments after its parameter has changed. The
// pointer is the listener's identity: the same pointer is registered once.
using TClientParamsListener = std::shared_ptr<const std::function<void()>>;

// Makes a listener from a procedure.
TClientParamsListener MakeParamsListener(std::function<void()> proc);

// One parameter: its value, kind and listeners.
struct TParamData {
  platform::Variant value;
  TParamType vType = tpInteger;
  std::unique_ptr<std::vector<TClientParamsListener>> listeners;  // made on first use
};

// The parameter set. Main thread only.
class TParams {
 public:
  // An empty set on the key RegistryRoot + "Params" of the current user.
  TParams();
  virtual ~TParams();
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  // Declares the defaults (without writing), then reads every parameter, in
  // name order, from the registry with the held value as default; the values
  // read replace the held ones without notice or write. A registry value of
  // another registry type fails with the registry's error; those read before
  // it keep what they read.
  virtual void Load();
  // Declares the defaults in mdSetDefault mode; the mode is restored also
  // when SetDefaults fails.
  void Reset();
  // A copy of the value; an unknown name fails with "Параметр %s не найден".
  platform::Variant GetValue(const std::string& name) const;
  // Sets the value: an equal value changes nothing; a changed one is stored,
  // its listeners are called in order and (in mdNormal) it is written to the
  // registry. A new name takes its kind from the value: "Неверный тип
  // параметра" for an unsupported type, "Параметр int64 пока не
  // обрабатывается" for a 64-bit integer. Registry failures propagate.
  void SetValue(const std::string& name, const platform::Variant& value);
  // Runs AChanges (SetValue calls, in order, listeners called as usual) with
  // their registry writes grouped into one commit of the store: they reach
  // the disk together, and a crash before the commit leaves every value as
  // it was. When AChanges fails, the writes made before the failure are
  // committed all the same and the failure propagates.
  void WriteTogether(const std::function<void()>& AChanges);
  // Registers the listener once; an unknown name fails as GetValue.
  void addListener(const std::string& paramName, const TClientParamsListener& listener);
  // Removes the listener; an unknown name fails as GetValue.
  void removeListener(const std::string& paramName, const TClientParamsListener& listener);
  // The registry key below the root (the registry component's Section).
  std::string CurrentSection() const { return FReg->Section(); }
  void SetCurrentSection(const std::string& value) { FReg->SetSection(value); }
  // The registry component (owned by the set).
  TKsRegistry& Registry() { return *FReg; }

 protected:
  // Declares every parameter with SetValue (called by Reset).
  virtual void SetDefaults() = 0;

 private:
  struct TEntry {
    std::string Name;
    TParamData Data;
  };
  TEntry& Find(const std::string& name);
  const TEntry& Find(const std::string& name) const;
  void Write(const TEntry& entry);

  TParamMode FMode = mdNormal;
  std::map<std::string, TEntry> FValueList;  // by folded name
  std::unique_ptr<TKsRegistry> FReg;
};
