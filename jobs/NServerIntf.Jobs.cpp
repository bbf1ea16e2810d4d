#include "jobs/NServerIntf.Jobs.h"

// The destructors anchor the interfaces' virtual tables in this unit.
INServerJobSession::~INServerJobSession() = default;

INServerJob::~INServerJob() = default;
