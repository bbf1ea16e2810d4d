#include "jobs/NServerIntf.Jobs.h"

#include <chrono>
#include <thread>

// The destructors anchor the interfaces' virtual tables in this unit.
INServerJobSession::~INServerJobSession() = default;

void INServerJobSession::WaitBeforeNextStatus(int AMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

INServerJob::~INServerJob() = default;
