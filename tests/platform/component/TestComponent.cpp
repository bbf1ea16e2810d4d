// A component library built apart from the program: it includes nothing but
// the component interface header and links nothing of the program.
#include "tests/platform/component/TestComponent.h"

#include <new>
#include <string>

#include "platform/TypeLib.h"

using namespace platform;

#ifdef TEST_COMPONENT_STORE
COMPONENT_TYPELIB(
    "library StoreLib {9E4B7C12-0A3D-4E58-B6F1-2C8D5A7E9B30} 1.0 0 \"Store-only test component\"\n"
    "interface ITestEcho {0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6} custom\n"
    "coclass StoreEcho {5C2E8A41-3D7B-4F60-8E19-B4A7C6D0E2F3} "
    "{0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6}\n"
    "coclass StoreDeclared {5C2E8A41-3D7B-4F60-8E19-B4A7C6D0E2F4} "
    "{0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6}\n");
// DllGetClassObject hands out a factory for this class alone. The second coclass of either type
// library is declared there but refused with CLASS_E_CLASSNOTAVAILABLE.
#define SERVED_CLASS CLSID_StoreEcho
#else
COMPONENT_TYPELIB(
    "# the test component\n"
    "library TestLib {3A7D1E20-5B6C-4D8E-9F01-23456789ABCD} 1.2 409 \"Test \"\"component\"\" "
    "library\"\n"
    "import host {0D9DC269-3797-4586-9097-D2D086BA5FD8} 1.0\n"
    "interface ITestEcho {0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6} custom\n"
    "coclass TestEcho {6F1D3B52-7A0E-4C1B-9D55-0B3A7E2C4F10} "
    "{0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6}\n"
    "coclass Declared {11111111-2222-3333-4444-555555555555} "
    "{0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6}\n");
#define SERVED_CLASS CLSID_TestEcho
#endif

namespace {

// Shared by all TEcho objects of a thread, so a description has to be fetched on the thread where
// Fail ran.
thread_local std::string lastError;

class TEcho : public TComObject<ITestEcho, IErrorSource> {
 public:
  HRESULT Echo(BSTR in, BSTR* out) override {
    *out = SysAllocStringUtf8("echo: " + BstrToUtf8(in));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Fail(BSTR reason) override {
    lastError = "bridge refused: " + BstrToUtf8(reason);
    return E_FAIL;
  }
  // For a one-dimensional array [1..3] holding the strings "a", "b", "c" the result is 3, "a",
  // "c". Elements are read as VARIANTs whatever element type the array's vt names.
  HRESULT Describe(const VARIANT* array, VARIANT* result) override {
    VariantInit(result);
    if (!(array->vt & VT_ARRAY) || !array->parray) return E_INVALIDARG;
    SAFEARRAY* in = array->parray;
    SAFEARRAY* out = SafeArrayCreateVector(VT_VARIANT, 3);
    auto* items = static_cast<VARIANT*>(out->pvData);
    items[0].vt = VT_I8;
    items[0].llVal = static_cast<int64_t>(SafeArrayCount(in));
    // The lower bound of each dimension, so arrays that don't start at 0 work: [1..3] gives {1,
    // 0}, the second entry being a filler for one dimension.
    const int32_t low[2] = {in->rgsabound[0].lLbound, in->cDims > 1 ? in->rgsabound[1].lLbound : 0};
    const VARIANT* first = static_cast<const VARIANT*>(SafeArrayPtrOfIndex(in, low));
    items[1].vt = VT_BSTR;
    items[1].bstrVal = SysAllocStringUtf8(first && first->vt == VT_BSTR ? BstrToUtf8(first->bstrVal)
                                                                        : std::string("?"));
    const VARIANT& last = static_cast<const VARIANT*>(in->pvData)[SafeArrayCount(in) - 1];
    items[2] = last;
    // The plain copy above shares the string pointer with the source array. A string of its own
    // lets both arrays be freed separately, and passing the length keeps embedded null characters.
    if (last.vt == VT_BSTR)
      items[2].bstrVal = SysAllocStringLen(last.bstrVal, SysStringLen(last.bstrVal));
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = out;
    return S_OK;
  }
  HRESULT Reverse(int32_t count, const uint8_t* bytes, int32_t* outCount,
                  uint8_t** outBytes) override {
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(static_cast<size_t>(count)));
    // With count 3, block[0] takes bytes[2] and block[2] takes bytes[0]. The block then belongs to
    // the caller.
    for (int32_t i = 0; i < count; ++i) block[i] = bytes[count - 1 - i];
    *outCount = count;
    *outBytes = block;
    return S_OK;
  }
  // A description is handed out once: reading it clears it, and the next call gives a null text
  // with S_FALSE until Fail runs again.
  HRESULT GetErrorDescription(char16_t** text) override {
    if (lastError.empty()) {
      *text = nullptr;
      return S_FALSE;
    }
    *text = SysAllocStringUtf8(lastError);
    lastError.clear();
    return S_OK;
  }
};

class TFactory : public TComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* echo = new (std::nothrow) TEcho;
    if (!echo) return E_OUTOFMEMORY;
    const HRESULT hr = echo->QueryInterface(iid, object);
    // Drops the reference held since creation. After a successful QueryInterface the caller's
    // reference keeps the object alive; after a failed one nothing does.
    echo->Release();
    return hr;
  }
  HRESULT LockServer(int32_t lock) override {
    // Nonzero locks, zero unlocks. The counter is the one DllCanUnloadNow reads, so calls must be
    // paired.
    lock ? ++ComModuleCount() : --ComModuleCount();
    return S_OK;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,
                                                                            const IID& iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The out pointer is already null here, so a refused class never leaves a stale value with the
  // caller.
  if (!(clsid == SERVED_CLASS)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) TFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // One LockServer(1) is enough to make this S_FALSE until the matching LockServer(0).
  return ComModuleCount() == 0 ? S_OK : S_FALSE;
}
