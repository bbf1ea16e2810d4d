/*
 * Words the two errors that end an exchange early, a reply beyond its limit and a missed deadline,
 * and turns a job's progress into one record whichever form the transport delivered. The message
 * functions only build text from their arguments, and the decoder fills a local result, so nothing
 * here keeps state between calls. Decoding either returns a complete record or leaves by
 * exception.
 */
#include "wire/NServerIntf.h"

#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "wire/ClientIniParams.h"

using platform::Variant;
namespace contract = AppServerContract;

// The destructors anchor the interfaces' virtual tables in this unit.
INServerConnection::~INServerConnection() = default;

INServerReplyLimit::~INServerReplyLimit() = default;

std::string ReplyTooLargeText(size_t ALimit) {
  std::string size;
  // The largest unit that divides the limit exactly is used, so the figure is never rounded: 32 <<
  // 20 gives 32 МБ, 1536 << 10 gives 1536 КБ, and 1536 gives 1536 байт. Megabytes must be tested
  // first, because their multiples also divide by 1024.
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

std::string DeadlineText(int ASeconds) {
  return "Сервер приложений не передал ответ целиком за " + std::to_string(ASeconds) +
         " с (настройка " + ExchangeTimeoutName + ").";
}

namespace {

// An attribute of the status element; absent reads as Null, which fails to
// convert to an integer and reads as "" for a name.
Variant StatusAttr(const TXMLNode& status, const char* name) {
  Variant value;
  GetAttrValue(status, name, value);
  return value;
}

}  // namespace

TNServerJobStatus DecodeJobStatus(const Variant& AStatus) {
  TNServerJobStatus result;
  // The variant's type alone picks the format: a string is parsed as XML, and everything else,
  // Null included, goes to the element reads below.
  if (AStatus.Type() == platform::VarType::String) {
    const TXMLNode root = LoadXMLRoot(AStatus.ToString());
    const TXMLNode status = GetChildNode(root, contract::kJobStatusElement);
    result.globalWorkAmount = StatusAttr(status, contract::kGlobalWorkAmountAttr).ToInt();
    result.globalCompletionStatus =
        StatusAttr(status, contract::kGlobalCompletionStatusAttr).ToInt();
    result.globalTaskName = platform::VarToStr(StatusAttr(status, contract::kGlobalTaskNameAttr));
    result.localWorkAmount = StatusAttr(status, contract::kLocalWorkAmountAttr).ToInt();
    result.localCompletionStatus = StatusAttr(status, contract::kLocalCompletionStatusAttr).ToInt();
    result.localTaskName = platform::VarToStr(StatusAttr(status, contract::kLocalTaskNameAttr));
    return result;
  }
  // GetElement fails with EVariantBoundsError for anything but an array that
  // holds the indices 0 to 5.
  result.globalWorkAmount = AStatus.GetElement(0).ToInt();
  result.globalCompletionStatus = AStatus.GetElement(1).ToInt();
  result.globalTaskName = platform::VarToStr(AStatus.GetElement(2));
  result.localWorkAmount = AStatus.GetElement(3).ToInt();
  result.localCompletionStatus = AStatus.GetElement(4).ToInt();
  result.localTaskName = platform::VarToStr(AStatus.GetElement(5));
  return result;
}
