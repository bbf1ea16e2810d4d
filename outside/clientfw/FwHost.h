// What the client program (not a plug-in) sets up in the framework: how
// posted calls reach its event loop, its views, messages and server
// connection (declared with their services), and the kernel (LocalKernel.h).
#pragma once

#include <functional>

#include "outside/clientfw/FwBase.h"
#include "outside/clientfw/Services.h"
#include "outside/clientfw/StdForm.h"

// Hands every posted call to APoster (which runs it later on the main
// thread); null keeps them until ProcessPostedCalls.
CLIENTFW_API void SetCallPoster(std::function<void(std::function<void()>)> APoster);
// Runs the calls kept so far (and those they post); returns how many ran.
CLIENTFW_API int ProcessPostedCalls();
