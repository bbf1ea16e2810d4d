// The interface of the small component library the tests load: what a
// component built apart from the program, against platform/ComObj.h alone,
// offers.
#pragma once

#include "platform/ComObj.h"

inline constexpr platform::CLSID CLSID_TestEcho =
    platform::MakeGUID("{6F1D3B52-7A0E-4C1B-9D55-0B3A7E2C4F10}");

// The same component built a second time as another library (the type
// library "StoreLib" with the classes StoreEcho and StoreDeclared, only the
// first served), whose classes no test makes known in the process: it is
// found through the registry store alone.
inline constexpr platform::CLSID CLSID_StoreEcho =
    platform::MakeGUID("{5C2E8A41-3D7B-4F60-8E19-B4A7C6D0E2F3}");
inline constexpr platform::CLSID CLSID_StoreDeclared =
    platform::MakeGUID("{5C2E8A41-3D7B-4F60-8E19-B4A7C6D0E2F4}");

class ITestEcho : public platform::IUnknown {
 public:
  static constexpr platform::IID kIID =
      platform::MakeGUID("{0C7E6A11-2B34-4D5E-8F90-A1B2C3D4E5F6}");
  // *out = "echo: " + in.
  virtual platform::HRESULT Echo(platform::BSTR in, platform::BSTR* out) = 0;
  // Fails with E_FAIL and leaves the description "bridge refused: " + reason.
  virtual platform::HRESULT Fail(platform::BSTR reason) = 0;
  // *result = a one-dimensional array [0..2] of VARIANTs: the element count
  // of the given array, its text form of element [low] and a copy of the
  // array's last element.
  virtual platform::HRESULT Describe(const platform::VARIANT* array, platform::VARIANT* result) = 0;
  // A byte block allocated with CoTaskMemAlloc holding the bytes reversed.
  virtual platform::HRESULT Reverse(int32_t count, const uint8_t* bytes, int32_t* outCount,
                                    uint8_t** outBytes) = 0;

 protected:
  ~ITestEcho() = default;
};
