// The bridge's COM objects: the ORB object and the three server objects
// (session provider, data set provider, transaction engine), each turning
// its calls into calls on its CORBA object at the application server.
#pragma once

#include "contract/OrbLinkIntf.h"

namespace orblink {

// A new object of the class, its interface AIID in *AObject:
// CLASS_E_CLASSNOTAVAILABLE for a class that is not the bridge's,
// E_NOINTERFACE, E_OUTOFMEMORY.
platform::HRESULT CreateBridgeObject(const platform::CLSID& AClass, const platform::IID& AIID,
                                     void** AObject);

}  // namespace orblink
