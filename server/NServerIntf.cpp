/*
 * Holds the out-of-line destructors of the server interfaces and the error raised for a reply over
 * its size limit.
 */
#include "server/NServerIntf.h"

#include "jobs/errors/NError.h"

// The destructors anchor the interfaces' virtual tables in this unit.
INServerConnection::~INServerConnection() = default;

INServerJob::~INServerJob() = default;

INServerReplyLimit::~INServerReplyLimit() = default;

std::string ReplyTooLargeText(size_t ALimit) {
  std::string size;
  // The largest unit that divides the limit exactly is used, so the figure is not rounded: 2097152
  // reads "2 МБ", 1536 stays "1536 байт".
  if (ALimit % (size_t{1} << 20) == 0)
    size = std::to_string(ALimit >> 20) + " МБ";
  else if (ALimit % 1024 == 0)
    size = std::to_string(ALimit >> 10) + " КБ";
  else
    size = std::to_string(ALimit) + " байт";
  return "Ответ сервера приложений больше допустимого размера (" + size +
         "). Приём ответа прерван.";
}

void RaiseReplyTooLarge(size_t ALimit) { throw ENError(ReplyTooLargeText(ALimit), kNoErrorCode); }
