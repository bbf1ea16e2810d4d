/*
 * Offers a remote CORBA server's operations as three COM objects, whose shared base keeps the
 * location, the numbers and the error handling. A method turns its arguments into bytes and hands
 * Call a lambda that makes the remote call; Call copies the object's state, leases the ORB, gets
 * the references for that ORB and tries them in turn. The reply is turned into a string, a memory
 * block or nested variant arrays for the caller. Failures become result codes, and their
 * descriptions wait on the calling thread for GetErrorDescription. The location has to be set
 * before the first call, and it also fixes the ORB settings the object uses.
 */
#include "outside/orblink/OrbServices.h"

#include <OrbServer.hh>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "outside/orblink/OrbAddress.h"
#include "outside/orblink/OrbCallTargets.h"
#include "outside/orblink/OrbRuntime.h"
#include "outside/orblink/OrbSsl.h"

namespace orblink {
namespace {

using namespace platform;
using OrbLink::IDataSetProvider;
using OrbLink::IService;
using OrbLink::ISessionProvider;
using OrbLink::ITransactEngine;
using OrbLink::ITransactEngineEx;

OrbServer::Bytes ToBytes(const void* AData, size_t ASize) {
  OrbServer::Bytes bytes(static_cast<CORBA::ULong>(ASize));
  bytes.length(static_cast<CORBA::ULong>(ASize));
  // With size 0 the data pointer may be null, as ProcessJobEx allows, so nothing is copied then.
  if (ASize) std::memcpy(bytes.get_buffer(), AData, ASize);
  return bytes;
}

OrbServer::Bytes ToBytes(const std::string& AText) { return ToBytes(AText.data(), AText.size()); }

std::string FromBytes(const OrbServer::Bytes& ABytes) {
  if (ABytes.length() == 0) return {};
  // The length is passed along, so zero bytes inside the data do not cut the text short.
  return std::string(reinterpret_cast<const char*>(ABytes.get_buffer()), ABytes.length());
}

// A reply text for the text operations: packed replies need the byte ones.
HRESULT ReplyText(const OrbServer::Bytes& AReply, BSTR* AText) {
  const std::string reply = FromBytes(AReply);
  // rfind with position 0 can match at the very start only, so a reply with the mark further in
  // still counts as plain text.
  if (reply.rfind("gzipv2", 0) == 0)
    return Fail(E_FAIL, "The reply is packed; the byte operations (ITransactEngineEx) take it");
  *AText = SysAllocStringUtf8(reply);
  return *AText ? S_OK : Fail(E_OUTOFMEMORY, "Out of memory");
}

// A block of the task allocator holding the bytes, for the byte operations.
HRESULT ReplyBlock(const OrbServer::Bytes& AReply, int32_t* ASize, uint8_t** ABlock) {
  // The size goes out as an int32_t, so a longer reply could not be described to the caller.
  if (AReply.length() > INT32_MAX) return Fail(E_FAIL, "The reply is larger than 2 GB");
  *ABlock = static_cast<uint8_t*>(CoTaskMemAlloc(AReply.length()));
  // An empty reply asks for a block too: success means a non-null block, with size 0 in that case.
  if (!*ABlock) return Fail(E_OUTOFMEMORY, "Out of memory");
  if (AReply.length()) std::memcpy(*ABlock, AReply.get_buffer(), AReply.length());
  *ASize = static_cast<int32_t>(AReply.length());
  return S_OK;
}

// A safe array of variants holding the values.
template <class T, class F>
SAFEARRAY* VariantArray(const T& AItems, uint32_t ACount, F AFill) {
  // AFill writes straight into the array's elements, called once per index from 0 to ACount - 1.
  // The caller owns the array that is returned.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, ACount);
  if (!array) throw std::bad_alloc();
  auto* items = static_cast<VARIANT*>(array->pvData);
  try {
    for (uint32_t i = 0; i < ACount; ++i) {
      AFill(AItems, i, items[i]);
      // PutText cannot report a failed allocation; it leaves a null string, which is caught here.
      if (items[i].vt == VT_BSTR && !items[i].bstrVal) throw std::bad_alloc();
    }
  } catch (...) {
    // Destroying the array also frees the strings and inner arrays already put into it, so a
    // failure halfway leaks nothing of them.
    SafeArrayDestroy(array);
    throw;
  }
  return array;
}

void PutInt(VARIANT& AItem, int32_t AValue) {
  AItem.vt = VT_I4;
  AItem.lVal = AValue;
}

void PutText(VARIANT& AItem, const std::string& AText) {
  AItem.vt = VT_BSTR;
  AItem.bstrVal = SysAllocStringUtf8(AText);
}

// The variant takes the array over without a copy, so the caller must not destroy it afterwards.
void PutArray(VARIANT& AItem, SAFEARRAY* AArray) {
  AItem.vt = VT_ARRAY | VT_VARIANT;
  AItem.parray = AArray;
}

// The four arrays of one kind of fields: types, names, lengths, scales.
SAFEARRAY* FieldArrays(const OrbServer::FieldDefs& AFields) {
  const auto longs = [](const OrbServer::Longs& AValues, uint32_t i, VARIANT& AItem) {
    PutInt(AItem, AValues[i]);
  };
  const uint32_t count = AFields.names.length();
  // The inner arrays are all filled with the count of names, so a shorter list would be read past
  // its end. With 3 names and 2 scales this throws, and Call turns it into E_FAIL.
  if (AFields.types.length() != count || AFields.lengths.length() != count ||
      AFields.scales.length() != count)
    throw std::runtime_error("The server's field description is inconsistent");
  // The outer array has 4 elements whatever the number of fields: 5 fields give four inner arrays
  // of 5 elements each, and no fields give four empty ones.
  return VariantArray(AFields, 4, [&](const OrbServer::FieldDefs& F, uint32_t i, VARIANT& AItem) {
    switch (i) {
      case 0:
        return PutArray(AItem, VariantArray(F.types, count, longs));
      case 1:
        return PutArray(AItem, VariantArray(F.names, count,
                                            [](const OrbServer::Texts& T, uint32_t k, VARIANT& V) {
                                              PutText(V, FromBytes(T[k]));
                                            }));
      case 2:
        return PutArray(AItem, VariantArray(F.lengths, count, longs));
      default:
        return PutArray(AItem, VariantArray(F.scales, count, longs));
    }
  });
}

// What one call works with, taken under the object's lock.
struct TCallState {
  // A copy lets the remote call run without the object's lock, so other threads can read or change
  // the properties meanwhile.
  std::vector<std::string> Entries;
  TOrbSettings Settings;
  int32_t SessionID = 0;
  // -1 sets no limit of the object's own; the reply time-out of the settings still applies.
  int32_t CallTimeout = -1;
  int32_t RetryCount = 0;
};

// The part the three server objects share: IService with its late-bound
// form, the location's object references and the calls with their errors.
template <class TIntf, class... TMore>
class TServiceObject : public TComObject<TIntf, TMore..., IErrorSource> {
 public:
  // No type information is offered: late-bound callers go through GetIDsOfNames and Invoke, which
  // know the four properties of IService.
  HRESULT GetTypeInfoCount(uint32_t* ACount) override {
    if (!ACount) return E_POINTER;
    *ACount = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, char16_t** ANames, uint32_t ACount, uint32_t,
                        int32_t* AIds) override;
  HRESULT Invoke(int32_t ADispId, const IID&, uint32_t, uint16_t AFlags, DISPPARAMS* AParams,
                 VARIANT* AResult, void*, uint32_t*) override;

  HRESULT GetLocation(BSTR* AValue) override {
    if (!AValue) return E_POINTER;
    std::lock_guard<std::mutex> guard(FLock);
    *AValue = SysAllocStringUtf8(FLocation);
    return *AValue ? S_OK : Fail(E_OUTOFMEMORY, "Out of memory");
  }
  HRESULT SetLocation(BSTR AValue) override;
  HRESULT GetSessionID(int32_t* AValue) override { return Get(FSessionID, AValue); }
  HRESULT SetSessionID(int32_t AValue) override { return Set(FSessionID, AValue); }
  HRESULT GetCallTimeout(int32_t* AValue) override { return Get(FCallTimeout, AValue); }
  // Takes negative values as well, unlike the retry count, since 0 or less means no limit.
  HRESULT SetCallTimeout(int32_t AValue) override { return Set(FCallTimeout, AValue); }
  HRESULT GetRetryCount(int32_t* AValue) override { return Get(FRetryCount, AValue); }
  HRESULT SetRetryCount(int32_t AValue) override {
    // With -1 the loop over the rounds in Call would not run once, and no address would be tried.
    if (AValue < 0) return Fail(E_INVALIDARG, "The retry count cannot be negative");
    return Set(FRetryCount, AValue);
  }

  HRESULT GetErrorDescription(char16_t** AText) override {
    if (!AText) return E_POINTER;
    const std::string text = TakeLastError();
    *AText = text.empty() ? nullptr : SysAllocStringUtf8(text);
    return *AText ? S_OK : S_FALSE;
  }

 protected:
  // TIntf brings these two interfaces in as its bases, so they are not among the arguments of
  // TComObject. The casts compile only while a single path leads to each base.
  void* ExtraQuery(const IID& AIID) override {
    if (AIID == IService::kIID) return static_cast<IService*>(this);
    if (AIID == IDispatch::kIID) return static_cast<IDispatch*>(this);
    return nullptr;
  }

  // Runs ACall(reference, session) on the server object of type TRef,
  // trying the location's addresses in order (and RetryCount more rounds)
  // while none can be reached or a certificate fails; every failure becomes
  // a result code with its description, and when no address served, each
  // address is named with its failure.
  template <class TRef, class F>
  HRESULT Call(F ACall);

 private:
  HRESULT Get(const int32_t& AField, int32_t* AValue) {
    if (!AValue) return E_POINTER;
    std::lock_guard<std::mutex> guard(FLock);
    *AValue = AField;
    return S_OK;
  }
  // AField has to be a member of this object, as FLock guards no other data.
  HRESULT Set(int32_t& AField, int32_t AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    AField = AValue;
    return S_OK;
  }
  std::vector<TTarget> Targets(const TOrbLease& ALease, const TCallState& AState,
                               const char* ARepositoryId);
  // What a call starting now works with.
  TCallState Snapshot() {
    std::lock_guard<std::mutex> guard(FLock);
    // The numbers inside FState stay at their defaults, so they must be overwritten from the
    // fields, or calls would ignore what the caller set.
    TCallState state = FState;
    state.SessionID = FSessionID;
    state.CallTimeout = FCallTimeout;
    state.RetryCount = FRetryCount;
    return state;
  }

  std::mutex FLock;
  std::string FLocation;
  TCallState FState;  // Entries and Settings; the numbers live in the fields below
  int32_t FSessionID = 0;
  int32_t FCallTimeout = -1;
  int32_t FRetryCount = 0;
  uint64_t FGeneration = 0;  // of FTargets
  std::vector<TTarget> FTargets;
};

// Splits the text at semicolons, trims each entry and parses it, and changes the object after
// that. A bad entry therefore leaves the previous location in force. "a; ;b" gives the entries "a"
// and "b", provided both parse.
template <class TIntf, class... TMore>
HRESULT TServiceObject<TIntf, TMore...>::SetLocation(BSTR AValue) {
  const std::string location = BstrToUtf8(AValue);
  std::vector<std::string> entries;
  size_t start = 0;
  try {
    // The <= lets an empty rest through as a blank entry: for "a;" of size 2 the second pass
    // starts at 2, finds nothing and moves start to 3, which ends the loop.
    while (start <= location.size()) {
      size_t end = location.find(';', start);
      if (end == std::string::npos) end = location.size();
      const std::string entry = location.substr(start, end - start);
      if (entry.find_first_not_of(" \t") != std::string::npos) {
        const size_t first = entry.find_first_not_of(" \t");
        const std::string trimmed = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        // The result is dropped; the parse is there to throw on a bad address now rather than at
        // the first call.
        ParseCorbaLoc(trimmed);
        entries.push_back(trimmed);
      }
      start = end + 1;
    }
  } catch (const EOrbAddressError& e) {
    return Fail(E_INVALIDARG, std::string("Bad server object address: ") + e.what());
  }
  // Reached with an empty text, or with one of nothing but blanks and semicolons.
  if (entries.empty()) return Fail(E_INVALIDARG, "The server object's location is empty");
  std::lock_guard<std::mutex> guard(FLock);
  FLocation = location;
  FState.Entries = std::move(entries);
  // The settings are copied at this moment; later changes on the ORB object reach this one when
  // its location is set again.
  FState.Settings = TOrbRuntime::Instance().Current();
  // The references were made from the old entries and settings, so the next call has to build them
  // anew.
  FTargets.clear();
  return S_OK;
}

template <class TIntf, class... TMore>
std::vector<TTarget> TServiceObject<TIntf, TMore...>::Targets(const TOrbLease& ALease,
                                                              const TCallState& AState,
                                                              const char* ARepositoryId) {
  std::lock_guard<std::mutex> guard(FLock);
  // References live as long as the ORB they came from, so a restart, seen by the changed
  // generation, makes the kept ones useless. The caller gets a copy and can use it after the lock
  // is gone.
  if (!FTargets.empty() && FGeneration == ALease.Generation()) return FTargets;
  std::vector<TTarget> targets;
  const auto add = [&](std::string AName, std::string AHost, uint16_t APort,
                       const std::string& AText) {
    CORBA::Object_var object = ALease.Orb()->string_to_object(AText.c_str());
    targets.push_back({std::move(AName), std::move(AHost), APort, object});
  };
  for (const std::string& entry : AState.Entries) {
    // Without SSL the whole entry is one target, with no host to check. An entry with two
    // addresses gives one target here but two over SSL.
    if (!AState.Settings.UseSSL) {
      add(entry, "", 0, entry);
      continue;
    }
    // Over SSL each address is a target of its own, so that the server's
    // certificate is checked against the host that was called.
    const TCorbaLoc loc = ParseCorbaLoc(entry);
    for (const TIiopAddress& address : loc.Addresses)
      add(AddressName(address), address.Host, address.Port,
          MakeSslIor(ARepositoryId, TCorbaLoc{{address}, loc.Key}));
  }
  FTargets = targets;
  FGeneration = ALease.Generation();
  return targets;
}

// Tries the targets one after the other and returns at the first success. A failure that may not
// be repeated is thrown on to the handlers at the end, which also take errors from the setup
// steps, such as a failed start of the ORB.
template <class TIntf, class... TMore>
template <class TRef, class F>
HRESULT TServiceObject<TIntf, TMore...>::Call(F ACall) {
  try {
    const TCallState state = Snapshot();
    if (state.Entries.empty()) return Fail(E_UNEXPECTED, "The server object's location is not set");
    // The lease must come before Targets, which needs its ORB and generation, and lasts until Call
    // returns. ACall must therefore not acquire the ORB again.
    const TOrbLease lease = TOrbRuntime::Instance().Acquire(state.Settings);
    const std::vector<TTarget> targets = Targets(lease, state, TRef::_PD_repoId);
    // The limit is set for each attempt, not for the call as a whole: 5000 and 0 give 5000, and
    // two addresses with one retry can make four attempts of up to 5000 each.
    const int32_t limit = ShorterLimit(state.CallTimeout, state.Settings.ReplyTimeout);
    // One slot per address, used again in each round.
    std::vector<std::string> failures(targets.size());
    std::vector<char> certificate(targets.size(), 0);
    // The first round is not a retry: a RetryCount of 2 makes up to three rounds over all the
    // addresses.
    for (int32_t round = 0; round <= state.RetryCount; ++round)
      for (size_t i = 0; i < targets.size(); ++i) {
        // Declared outside the try block so that it still exists in the handlers, where
        // NextAddress asks it about the certificate. It ends with the attempt, and the next
        // address gets a new one with its own host.
        std::optional<TSslCallScope> scope;
        if (state.Settings.UseSSL) scope.emplace(targets[i].Host, state.Settings.HostCheck);
        bool refused = false;
        try {
          // The unchecked narrow does not ask the server for the object's type, so no remote call
          // happens before the time-out is set.
          typename TRef::_var_type server = TRef::_unchecked_narrow(targets[i].Object);
          // A narrowed reference is a new one: the time-out goes on it.
          if (limit > 0) omniORB::setClientCallTimeout(server, static_cast<CORBA::ULong>(limit));
          ACall(server.in(), state.SessionID);
          return S_OK;
        } catch (const CORBA::TRANSIENT& e) {
          // When NextAddress says no, the request may have reached the server, and a repeat could
          // run the task twice. The rethrow leaves both loops.
          if (!NextAddress(e, targets[i], scope ? &*scope : nullptr, failures[i], refused)) throw;
        } catch (const CORBA::COMM_FAILURE& e) {
          if (!NextAddress(e, targets[i], scope ? &*scope : nullptr, failures[i], refused)) throw;
        }
        // Overwritten in each round, so the verdict of the last one counts.
        certificate[i] = refused;
      }
    const TCallFailure failure = FailureAtEveryAddress(targets, failures, certificate);
    return Fail(failure.Code, failure.Message);
  } catch (const OrbServer::Failure& e) {
    return Fail(E_FAIL, FromBytes(e.message));
  } catch (const ESslCertificateError& e) {
    return Fail(OrbLink::kCertificateRefused,
                std::string("The server's certificate cannot be checked: ") + e.what());
  } catch (const CORBA::TIMEOUT& e) {
    return Fail(OrbLink::kNoConnection, "The server did not reply in time: " + Describe(e));
  } catch (const CORBA::TRANSIENT& e) {
    return Fail(OrbLink::kNoConnection, "The connection to the server broke off: " + Describe(e));
  } catch (const CORBA::COMM_FAILURE& e) {
    return Fail(OrbLink::kNoConnection, "The connection to the server broke off: " + Describe(e));
  } catch (const CORBA::SystemException& e) {
    return Fail(E_FAIL, "CORBA error " + Describe(e));
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "Out of memory");
  } catch (const std::exception& e) {
    return Fail(E_FAIL, e.what());
  } catch (...) {
    return Fail(E_UNEXPECTED, "Unexpected failure in the bridge");
  }
}

// The order fixes the dispatch ids, as GetIDsOfNames returns the index plus 1: Location is 1 and
// RetryCount is 4. The kDispId constants that Invoke compares with have to follow the same order.
const char16_t* const kPropertyNames[] = {u"Location", u"SessionID", u"CallTimeout", u"RetryCount"};

// Compares without regard to case for A to Z alone; other letters must match exactly.
bool SameName(const char16_t* AName, const char16_t* AProperty) {
  for (; *AName && *AProperty; ++AName, ++AProperty) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
    if (lower(*AName) != lower(*AProperty)) return false;
  }
  // The loop stops where the shorter name ends, so names are equal only if both ended: "Loc" does
  // not match "Location".
  return *AName == *AProperty;
}

template <class TIntf, class... TMore>
HRESULT TServiceObject<TIntf, TMore...>::GetIDsOfNames(const IID&, char16_t** ANames,
                                                       uint32_t ACount, uint32_t, int32_t* AIds) {
  if (!ANames || !AIds) return E_POINTER;
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < ACount; ++i) {
    AIds[i] = -1;
    // Just the first name is a member; any further ones name arguments, which these properties do
    // not have. They get -1 and make the result DISP_E_UNKNOWNNAME.
    for (int32_t k = 0; k < 4 && i == 0; ++k)
      if (ANames[i] && SameName(ANames[i], kPropertyNames[k])) AIds[i] = k + 1;
    if (AIds[i] < 0) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

template <class TIntf, class... TMore>
HRESULT TServiceObject<TIntf, TMore...>::Invoke(int32_t ADispId, const IID&, uint32_t,
                                                uint16_t AFlags, DISPPARAMS* AParams,
                                                VARIANT* AResult, void*, uint32_t*) {
  // The range check relies on the four ids being consecutive. It also lets the last branch of each
  // choice below stand for RetryCount without a test.
  if (ADispId < OrbLink::kDispIdLocation || ADispId > OrbLink::kDispIdRetryCount)
    return DISP_E_MEMBERNOTFOUND;
  // Tested before the reading flags, so a call that carries both kinds counts as a write.
  if (AFlags & DISPATCH_PROPERTYPUT) {
    if (!AParams || AParams->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& value = AParams->rgvarg[0];
    if (ADispId == OrbLink::kDispIdLocation)
      return value.vt == VT_BSTR ? SetLocation(value.bstrVal) : DISP_E_TYPEMISMATCH;
    // Nothing is converted: a number sent as text or as a double is refused. A 16-bit value is
    // widened with its sign.
    if (value.vt != VT_I4 && value.vt != VT_I2) return DISP_E_TYPEMISMATCH;
    const int32_t number = value.vt == VT_I4 ? value.lVal : value.iVal;
    return ADispId == OrbLink::kDispIdSessionID     ? SetSessionID(number)
           : ADispId == OrbLink::kDispIdCallTimeout ? SetCallTimeout(number)
                                                    : SetRetryCount(number);
  }
  // A method call is taken as a read, because late-bound callers may not know whether a name is a
  // property or a method.
  if (!(AFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
  if (!AResult) return E_POINTER;
  VariantInit(AResult);
  if (ADispId == OrbLink::kDispIdLocation) {
    AResult->vt = VT_BSTR;
    return GetLocation(&AResult->bstrVal);
  }
  AResult->vt = VT_I4;
  return ADispId == OrbLink::kDispIdSessionID     ? GetSessionID(&AResult->lVal)
         : ADispId == OrbLink::kDispIdCallTimeout ? GetCallTimeout(&AResult->lVal)
                                                  : GetRetryCount(&AResult->lVal);
}

class TSessionProviderObject : public TServiceObject<ISessionProvider> {
 public:
  HRESULT Execute(BSTR ATask, BSTR* AReply) override {
    if (!AReply) return E_POINTER;
    *AReply = nullptr;
    // Converted once before Call, as the lambda may run again for another address and has to send
    // the same bytes.
    const OrbServer::Bytes task = ToBytes(BstrToUtf8(ATask));
    OrbServer::Bytes_var reply;
    const HRESULT hr =
        Call<OrbServer::SessionProvider>([&](OrbServer::SessionProvider_ptr S, int32_t ASession) {
          reply = S->execute(ASession, task);
        });
    // The reply is held outside the lambda, so it is turned into text after Call has returned and
    // given up the lease.
    return Failed(hr) ? hr : ReplyText(reply.in(), AReply);
  }
};

class TDataSetProviderObject : public TServiceObject<IDataSetProvider> {
 public:
  HRESULT Execute(BSTR ATask, BSTR* AReply) override {
    if (!AReply) return E_POINTER;
    *AReply = nullptr;
    const OrbServer::Bytes task = ToBytes(BstrToUtf8(ATask));
    OrbServer::Bytes_var reply;
    const HRESULT hr =
        Call<OrbServer::DataSetProvider>([&](OrbServer::DataSetProvider_ptr S, int32_t ASession) {
          reply = S->execute(ASession, task);
        });
    return Failed(hr) ? hr : ReplyText(reply.in(), AReply);
  }
  // Gives three elements, for fields, header and params in that order, each holding the four
  // arrays of FieldArrays. Element 1 of element 0 is thus the list of field names.
  HRESULT GetMetadata(BSTR AProviderName, VARIANT* AMetadata) override {
    if (!AMetadata) return E_POINTER;
    VariantInit(AMetadata);
    const OrbServer::Bytes name = ToBytes(BstrToUtf8(AProviderName));
    return Call<OrbServer::DataSetProvider>(
        [&](OrbServer::DataSetProvider_ptr S, int32_t ASession) {
          OrbServer::Metadata_var metadata = S->getMetadata(ASession, name);
          const OrbServer::FieldDefs* kinds[] = {&metadata->fields, &metadata->header,
                                                 &metadata->params};
          // The conversion runs inside the lambda while metadata still owns what kinds points to,
          // and Call's handlers turn its exceptions into result codes. The variant is filled last
          // and stays empty on failure.
          PutArray(*AMetadata, VariantArray(kinds, 3, [](auto& K, uint32_t i, VARIANT& V) {
            PutArray(V, FieldArrays(*K[i]));
          }));
        });
  }
};

class TTransactEngineObject : public TServiceObject<ITransactEngine, ITransactEngineEx> {
 public:
  HRESULT ProcessJob(BSTR ATask, BSTR* AReply) override {
    if (!AReply) return E_POINTER;
    *AReply = nullptr;
    OrbServer::Bytes_var reply;
    const HRESULT hr = Process(ToBytes(BstrToUtf8(ATask)), reply);
    return Failed(hr) ? hr : ReplyText(reply.in(), AReply);
  }
  // The job id is written once the server has answered; after a failure the caller's variable is
  // as it was.
  HRESULT StartJob(BSTR ATask, int32_t* AJobID) override {
    if (!AJobID) return E_POINTER;
    const OrbServer::Bytes task = ToBytes(BstrToUtf8(ATask));
    return Call<OrbServer::TransactEngine>([&](OrbServer::TransactEngine_ptr E, int32_t ASession) {
      *AJobID = E->startJob(ASession, task);
    });
  }
  HRESULT FetchJob(int32_t AJobID, BSTR* AReply) override {
    if (!AReply) return E_POINTER;
    *AReply = nullptr;
    OrbServer::Bytes_var reply;
    const HRESULT hr = Fetch(AJobID, reply);
    return Failed(hr) ? hr : ReplyText(reply.in(), AReply);
  }
  HRESULT GetJobStatus(int32_t AJobID, VARIANT* AStatus) override {
    if (!AStatus) return E_POINTER;
    VariantInit(AStatus);
    return Call<OrbServer::TransactEngine>([&](OrbServer::TransactEngine_ptr E, int32_t ASession) {
      OrbServer::JobStatus_var status = E->getJobStatus(ASession, AJobID);
      // Six elements in a fixed order that callers index by: numbers at 0, 1, 3 and 4, texts at 2
      // and 5, the global half first.
      PutArray(*AStatus, VariantArray(status.in(), 6, [](auto& S, uint32_t i, VARIANT& V) {
        switch (i) {
          case 0:
            return PutInt(V, S.globalWorkAmount);
          case 1:
            return PutInt(V, S.globalCompletionStatus);
          case 2:
            return PutText(V, FromBytes(S.globalTaskName));
          case 3:
            return PutInt(V, S.localWorkAmount);
          case 4:
            return PutInt(V, S.localCompletionStatus);
          default:
            return PutText(V, FromBytes(S.localTaskName));
        }
      }));
    });
  }
  // S_OK says that the server answered; whether it cancelled the job stands in AResult.
  HRESULT CancelJob(int32_t AJobID, VARIANT_BOOL* AResult) override {
    if (!AResult) return E_POINTER;
    return Call<OrbServer::TransactEngine>([&](OrbServer::TransactEngine_ptr E, int32_t ASession) {
      *AResult = E->cancelJob(ASession, AJobID) ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  HRESULT ProcessJobEx(int32_t ATaskSize, const uint8_t* ATask, int32_t* AReplySize,
                       uint8_t** AReply) override {
    // A null task is accepted with size 0. A negative size passes this test and is refused by the
    // next one, before the cast to size_t could make it huge.
    if (!AReplySize || !AReply || (ATaskSize > 0 && !ATask)) return E_POINTER;
    if (ATaskSize < 0) return Fail(E_INVALIDARG, "Negative task size");
    *AReply = nullptr;
    *AReplySize = 0;
    OrbServer::Bytes_var reply;
    const HRESULT hr = Process(ToBytes(ATask, static_cast<size_t>(ATaskSize)), reply);
    return Failed(hr) ? hr : ReplyBlock(reply.in(), AReplySize, AReply);
  }
  // Takes packed replies too, which FetchJob refuses; the bytes go out unchanged.
  HRESULT FetchJobEx(int32_t AJobID, int32_t* AReplySize, uint8_t** AReply) override {
    if (!AReplySize || !AReply) return E_POINTER;
    *AReply = nullptr;
    *AReplySize = 0;
    OrbServer::Bytes_var reply;
    const HRESULT hr = Fetch(AJobID, reply);
    return Failed(hr) ? hr : ReplyBlock(reply.in(), AReplySize, AReply);
  }

 private:
  // Serves both the text and the byte form, which differ in how they convert the task and the
  // reply.
  HRESULT Process(const OrbServer::Bytes& ATask, OrbServer::Bytes_var& AReply) {
    return Call<OrbServer::TransactEngine>([&](OrbServer::TransactEngine_ptr E, int32_t ASession) {
      AReply = E->processJob(ASession, ATask);
    });
  }
  HRESULT Fetch(int32_t AJobID, OrbServer::Bytes_var& AReply) {
    return Call<OrbServer::TransactEngine>([&](OrbServer::TransactEngine_ptr E, int32_t ASession) {
      AReply = E->fetchJob(ASession, AJobID);
    });
  }
};

template <class T>
HRESULT Make(const IID& AIID, void** AObject) {
  auto* object = new (std::nothrow) T;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(AIID, AObject);
  // Gives up the creator's reference; if the query failed, that was the last one and the object is
  // freed.
  object->Release();
  return hr;
}

}  // namespace

HRESULT CreateOrbProvider(const IID& AIID, void** AObject);

// The factory calls this for each new object. ORBProvider is made in OrbLinkModule.cpp, the other
// three by Make.
HRESULT CreateBridgeObject(const CLSID& AClass, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AClass == OrbLink::CLSID_ORBProvider) return CreateOrbProvider(AIID, AObject);
  if (AClass == OrbLink::CLSID_SessionProvider) return Make<TSessionProviderObject>(AIID, AObject);
  if (AClass == OrbLink::CLSID_DataSetProvider) return Make<TDataSetProviderObject>(AIID, AObject);
  if (AClass == OrbLink::CLSID_TransactEngine) return Make<TTransactEngineObject>(AIID, AObject);
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace orblink
