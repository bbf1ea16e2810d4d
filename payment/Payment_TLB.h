// The type library of the Payment plug-in and the identifiers of the
// classes this build implements. The library's coclasses all take their
// default interface from the main client's library "deskhost"
// (outside/clientfw/DeskHost_TLB.h).
#pragma once

#include "platform/ComObj.h"

inline constexpr platform::GUID LIBID_Payment =
    platform::MakeGUID("{7019FCD3-9C6D-47BB-91E2-3F67D862B89B}");

inline constexpr platform::CLSID CLASS_ExtStatusDocument =
    platform::MakeGUID("{716C6C2E-0932-4547-A42C-CA4AA0A22C2C}");
inline constexpr platform::CLSID CLASS_ExtStatusModule =
    platform::MakeGUID("{71589B29-CF26-45F9-971E-59177BE1DA97}");
inline constexpr platform::CLSID CLASS_ExtStatusReference =
    platform::MakeGUID("{71F21EBA-2201-4630-A212-EC8DC674A7ED}");
inline constexpr platform::CLSID CLASS_ExchFileNumModule =
    platform::MakeGUID("{97BA61F0-F4F8-4548-B184-3D4CB16F9B8F}");
inline constexpr platform::CLSID CLASS_ExchFileNumDocument =
    platform::MakeGUID("{232CB85F-FB86-4D70-A224-57BD8BAD865F}");
inline constexpr platform::CLSID CLASS_RoleChoiceObject =
    platform::MakeGUID("{F33D6244-EF0C-45E2-9678-90B702FE97E5}");

// The type library's text, as the library's ".typelib" section holds it.
const char* PaymentTypeLibText();
