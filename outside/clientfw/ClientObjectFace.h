// Inside the framework: the interface of a client object's kind (module,
// document, reference, processor), answered by a small object that forwards
// to the client object and shares its identity and reference count.
#pragma once

#include <memory>

#include "outside/clientfw/ClientObject.h"

struct TClientObjectFace {
  // QueryInterface with this identifier gives the TClientObject itself.
  static constexpr platform::IID kImplementationIID =
      platform::MakeGUID("{8E278CE2-E64B-4A5E-A63E-7B18976C013B}");

  virtual ~TClientObjectFace() = default;
  // The kind's interface pointer (no reference added).
  virtual void* Interface() = 0;
  // The face for the object's default interface.
  static std::unique_ptr<TClientObjectFace> Make(TClientObject& AOuter);

 protected:
  // The hooks of the client object, reachable for the faces.
  static std::string DocumentXML(TClientObject& A) { return A.GetDocumentXML(); }
  static int64_t DocumentID(TClientObject& A) { return A.GetDocumentID(); }
  static std::string FieldValues(TClientObject& A, const std::string& AField) {
    return A.GetFieldValues(AField);
  }
  static platform::HRESULT Process(TClientObject& A, const platform::VARIANT* P1,
                                   const platform::VARIANT* P2, const platform::VARIANT* P3,
                                   platform::BSTR* AResult, platform::VARIANT_BOOL* AOK) {
    return A.Process(P1, P2, P3, AResult, AOK);
  }
  static platform::HRESULT Safe(TClientObject& A, const std::function<void()>& ABody) {
    return A.Safe(ABody);
  }
};
