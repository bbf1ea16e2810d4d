#include "server/NServerIntf.h"

// The destructors anchor the interfaces' virtual tables in this unit.
INServerConnection::~INServerConnection() = default;

INServerJob::~INServerJob() = default;
