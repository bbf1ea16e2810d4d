#include "errors/NError.h"

#include <memory>

#include "common/BootLog.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "platform/Variant.h"

namespace contract = AppServerContract;

namespace {

const std::string kAlterMsgMarker = "<ALTERMSG>";
const std::string kExInfoMarker = "<EXINFO>";

// What a server response that is no error document is shown as; the text
// ends with a blank and a carriage return, the response follows.
const char kServerErrorHead[] = "Произошла серверная ошибка \r";

// The code in a plain-text server error: the four characters from the fifth
// on (after "VSK-") as a decimal integer, -1 when they are none.
int32_t PlainErrorCode(const std::string& text) {
  const size_t start = sizeof(contract::kVskPrefix) - 1;
  int32_t code = kNoErrorCode;
  if (text.size() <= start || !platform::TryStrToInt(text.substr(start, 4), code)) {
    return kNoErrorCode;
  }
  return code;
}

// The root's "code" as a decimal integer; -1 when absent, no number or 0.
int32_t DocumentErrorCode(const TXMLNode& root) {
  std::string text;
  int32_t code = 0;
  if (!GetAttrStr(root, contract::kErrorCodeAttr, text) || !platform::TryStrToInt(text, code) ||
      code == 0) {
    return kNoErrorCode;
  }
  return code;
}

}  // namespace

bool TIgnoreParams::Load(const TXMLNode& ARoot) {
  const TXMLNode container = FindChildElement(ARoot, contract::kIgnoreParamsElement);
  if (!container) return false;
  for (TXMLNode item = FindChildElement(container, contract::kIgnoreParamsElement); item;
       item = NextSameNameElement(item)) {
    platform::Variant code;
    platform::Variant param;
    GetAttrValue(item, contract::kIgnoreParamCodeAttr, code);
    GetAttrValue(item, contract::kIgnoreParamParamAttr, param);
    // An absent attribute is Null, which fails to convert to text.
    Items.push_back({code.ToString(), param.ToString()});
  }
  return true;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATask, const std::string& ACode) {
  TXMLNode element = ATask.Wrap(ATask.Node.append_child(contract::kIgnoreExceptionElement));
  element.Node.append_attribute(contract::kIgnoreExceptionIdAttr).set_value(ACode.c_str());
  return element;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATask, const std::string& ACode,
                                    const std::string& AParam) {
  TXMLNode element = AssignParam(ATask, ACode);
  element.Node.append_attribute(contract::kIgnoreExceptionParamAttr).set_value(AParam.c_str());
  return element;
}

ENError::ENError(std::string ASource, std::string AMsg, std::string AInfo, int32_t ACode)
    : platform::Exception(std::move(ASource)),
      FCode(ACode),
      FMsg(std::move(AMsg)),
      FInfo(std::move(AInfo)) {}

ENError::ENError(std::string AMsg, std::string AInfo)
    : platform::Exception(AMsg), FMsg(std::move(AMsg)), FInfo(std::move(AInfo)) {}

ENError::ENError(std::string AMsg, int32_t ACode)
    : platform::Exception(std::move(AMsg)), FCode(ACode) {
  // Markers are found case-sensitively, first occurrence; "<EXINFO>" is
  // looked for only after "<ALTERMSG>", so one before it stays in the text.
  const size_t alter = Message.find(kAlterMsgMarker);
  const bool hasAlter = alter != std::string::npos;
  const std::string rest = hasAlter ? Message.substr(alter + kAlterMsgMarker.size()) : Message;
  const size_t exInfo = rest.find(kExInfoMarker);
  std::string beforeExInfo = rest.substr(0, exInfo);
  if (exInfo != std::string::npos) FParams = rest.substr(exInfo + kExInfoMarker.size());
  if (hasAlter) {
    FMsg = Message.substr(0, alter);
    FInfo = std::move(beforeExInfo);
  } else {
    FMsg = std::move(beforeExInfo);
  }
}

ENError ENError::CreateFromServerResult(const std::string& AMsg) {
  const TXMLNode root = LoadXMLElement(AMsg, false);
  ENError result;
  if (root) {
    result.Message = AMsg;
    result.FIgnoreParams.emplace();
    result.FIgnorable = result.FIgnoreParams->Load(root);
    result.FCode = DocumentErrorCode(root);
    result.FMsg = GetTagCDATAText(root, contract::kErrorMessageElement);
    result.FInfo = GetTagCDATAText(root, contract::kErrorAlterMsgElement);
    result.FParams = GetTagCDATAText(root, contract::kErrorParamsElement);
  } else {
    result = ENError(kServerErrorHead + AMsg, PlainErrorCode(AMsg));
    result.FIgnoreParams.emplace();
  }
  result.FResponseData = AMsg;
  return result;
}

void ENError::AssignIgnoreParams(const TXMLNode& ATask, bool ACodeOnly) const {
  if (!FIgnoreParams) return;
  bool assigned = false;
  for (const TIgnoreParam& item : FIgnoreParams->Items) {
    if (item.Code.empty()) continue;
    if (ACodeOnly) {
      TIgnoreParams::AssignParam(ATask, item.Code);
    } else {
      TIgnoreParams::AssignParam(ATask, item.Code, item.Param);
    }
    assigned = true;
  }
  if (!assigned) TIgnoreParams::AssignParam(ATask, std::to_string(FCode));
}

void ENError::AddIgnoreParam(const std::string& ACode, const std::string& AParam) {
  if (!FIgnoreParams) FIgnoreParams.emplace();
  FIgnoreParams->Items.push_back({ACode, AParam});
}

void BootLogError(const ENError& E) { BootLog("ENError: " + E.Message); }

void RaiseLoggedError(const std::string& AMessage) {
  ENError error(AMessage, kNoErrorCode);
  BootLogError(error);
  throw error;
}
