#include "jobs/NServerResult.h"

#include <cstring>
#include <map>
#include <utility>

#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "platform/Variant.h"

using platform::Variant;
namespace contract = AppServerContract;

namespace {

// How a plain-text ("VSK-") server error is shown: this head (no blank before
// the carriage return), then the whole text.
const char kPlainServerErrorHead[] = "Произошла серверная ошибка\r";

// Reads an ignore item's two required attributes; an absent one is Null,
// which fails to convert to text.
TIgnoreParam ReadIgnoreItem(const TXMLNode& item) {
  Variant code;
  Variant param;
  GetAttrValue(item, contract::kIgnoreParamCodeAttr, code);
  GetAttrValue(item, contract::kIgnoreParamParamAttr, param);
  return {code.ToString(), param.ToString()};
}

// The code of a plain-text error: the four characters after its first "-"
// as a decimal integer, -1 when they are none.
int32_t PlainErrorCode(const std::string& text) {
  const size_t dash = text.find('-');
  int32_t code = kNoErrorCode;
  if (dash == std::string::npos || !platform::TryStrToInt(text.substr(dash + 1, 4), code)) {
    return kNoErrorCode;
  }
  return code;
}

// Moves a cursor over the children of a task or result root past what is no
// sub-task: nodes that are not elements and "ignore_exception" elements.
pugi::xml_node SkipToSubTask(pugi::xml_node node) {
  while (node && (node.type() != pugi::node_element ||
                  std::strcmp(node.name(), contract::kIgnoreExceptionElement) == 0)) {
    node = node.next_sibling();
  }
  return node;
}

// Walks the sub-tasks of a "TASK" document and their results side by side.
// A completed sub-task is removed from the task, so that a repeated run sends
// only what is left; the first failed one gives the error. False when none failed.
bool FindFailedSubTask(const TXMLNode& task, const TXMLNode& result,
                       std::shared_ptr<INServerError>& AError) {
  pugi::xml_node i = task.Node.first_child();
  pugi::xml_node j = result.Node.first_child();
  for (;;) {
    i = SkipToSubTask(i);
    j = SkipToSubTask(j);
    if (!i || !j) return false;
    const std::string completed = j.attribute(contract::kCompletedAttr).value();
    if (completed == contract::kCompletedFalse) {
      const Variant errStr = GetChildCDATA(result.Wrap(j), contract::kSubTaskErrorElement);
      ParseServerError(contract::kErrorPrefix + platform::VarToStr(errStr), AError);
      return true;
    }
    if (completed == contract::kCompletedTrue) {
      const pugi::xml_node next = i.next_sibling();
      RemoveXMLChild(task.Node, i);
      i = next;
    } else {
      i = i.next_sibling();
    }
    j = j.next_sibling();
  }
}

}  // namespace

INServerError::~INServerError() = default;

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::Create(const std::string& ASourceType,
                                                             const std::string& ASourceData,
                                                             const std::string& AMessage,
                                                             int32_t ACode) {
  std::shared_ptr<TNServerErrorIntf> error(new TNServerErrorIntf());
  error->FSourceType = ASourceType;
  error->FSourceData = ASourceData;
  error->FMessage = AMessage;
  error->FCode = ACode;
  return error;
}

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::CreateFromXML(const std::string& ASource) {
  std::shared_ptr<TNServerErrorIntf> error(new TNServerErrorIntf());
  std::string sourceType;
  SplitAtChar(ASource, error->FSourceData, ':', sourceType);
  error->FSourceType = sourceType + ":";

  const TXMLNode root = LoadXMLRoot(error->FSourceData);
  error->FMessage = platform::VarToStr(GetChildCDATA(root, contract::kErrorMessageElement));
  error->FExInfo = platform::VarToStr(GetChildCDATA(root, contract::kErrorAlterMsgElement));
  error->FParams = platform::VarToStr(GetChildCDATA(root, contract::kErrorParamsElement));
  error->FCode = GetAttrDef(root, contract::kErrorCodeAttr, Variant(kNoErrorCode)).ToInt();

  TXMLNode container;
  if (FindChildNode(root, contract::kIgnoreParamsElement, container)) {
    error->FIgnorable = true;
    for (const TXMLNode& item : ChildElements(container)) {
      if (item.NodeName() == contract::kIgnoreParamsElement) {
        error->FIgnoreParams.push_back(ReadIgnoreItem(item));
      }
    }
  }
  return error;
}

std::string TNServerErrorIntf::GetIgnoreParamCode(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= GetIgnoreParamCount()) {
    throw platform::Exception("Ignore parameter index out of bounds (" + std::to_string(AIndex) +
                              ")");
  }
  return FIgnoreParams[AIndex].Code;
}

std::string TNServerErrorIntf::GetIgnoreParamValue(int32_t AIndex) {
  GetIgnoreParamCode(AIndex);  // checks the index
  return FIgnoreParams[AIndex].Param;
}

std::string TNServerErrorIntf::GetErrorData() {
  return FSourceType == contract::kErrorPrefix ? FSourceData : std::string();
}

void TNServerErrorIntf::AssignIgnoreParams(const std::shared_ptr<INServerJob>& AJob,
                                           bool ACodeOnly) {
  const TXMLNode task = AJob->GetTaskDoc();
  bool assigned = false;
  for (const TIgnoreParam& item : FIgnoreParams) {
    if (item.Code.empty()) continue;
    if (ACodeOnly) {
      TIgnoreParams::AssignParam(task, item.Code);
    } else {
      TIgnoreParams::AssignParam(task, item.Code, item.Param);
    }
    assigned = true;
  }
  if (!assigned) TIgnoreParams::AssignParam(task, std::to_string(FCode));
}

ENError TNServerErrorIntf::CreateException() {
  ENError error(FSourceData, FMessage, FExInfo, FCode);
  error.SetParams(FParams);
  for (const TIgnoreParam& item : FIgnoreParams) error.AddIgnoreParam(item.Code, item.Param);
  return error;
}

void TNServerErrorIntf::RaiseException() { throw CreateException(); }

void TNServerErrorIntf::RaiseOrAbort() {
  if (FHandled) throw ENServerErrorAbort(FMessage, FCode);
  throw CreateException();  // as RaiseException
}

void TNServerErrorIntf::RaiseObjectOrAbort(std::exception_ptr& E) {
  if (!E) return;
  if (!FHandled) std::rethrow_exception(E);
  E = nullptr;
  throw ENServerErrorAbort(FMessage, FCode);
}

void TNServerErrorIntf::HandleError(const std::shared_ptr<INServerJob>& AJob, bool& Redo,
                                    bool ARaise) {
  TNServerErrorHandlers::Handle(AJob, shared_from_this(), Redo);
  if (ARaise && !Redo) RaiseOrAbort();
}

namespace {

// The handlers by sign-widened code; lives from first use to the program's end.
std::map<int64_t, TNServerResultHandlerProc>& CodeHandlers() {
  static std::map<int64_t, TNServerResultHandlerProc> handlers;
  return handlers;
}

}  // namespace

void TNServerErrorHandlers::RegisterHandler(int64_t ACode, TNServerResultHandlerProc AHandler) {
  if (!CodeHandlers().emplace(ACode, std::move(AHandler)).second) {
    throw platform::Exception("Duplicates not allowed");
  }
}

void TNServerErrorHandlers::Handle(const std::shared_ptr<INServerJob>& AJob,
                                   const std::shared_ptr<INServerError>& AError, bool& Redo) {
  Redo = false;
  const auto found = CodeHandlers().find(static_cast<int64_t>(AError->GetCode()));
  if (found != CodeHandlers().end() && found->second) found->second(AJob, AError, Redo);
  // Also after a code handler that left the error unhandled.
  const TNServerResultHandlerProc defaultHandler = DefaultErrorHandler();
  if (!AError->GetHandled() && defaultHandler) defaultHandler(AJob, AError, Redo);
}

TNServerResultHandlerProc& TNServerErrorHandlers::DefaultErrorHandler() {
  static TNServerResultHandlerProc handler;
  return handler;
}

bool ParseServerError(const std::string& AData, std::shared_ptr<INServerError>& AError) {
  AError.reset();
  if (AData.starts_with(contract::kErrorPrefix) || AData.starts_with(contract::kExceptionPrefix)) {
    AError = TNServerErrorIntf::CreateFromXML(AData);
    return true;
  }
  if (AData.starts_with(contract::kVskPrefix)) {
    AError = TNServerErrorIntf::Create(contract::kVskPrefix, AData, kPlainServerErrorHead + AData,
                                       PlainErrorCode(AData));
    return true;
  }
  return false;
}

bool CheckJobResult(INServerJob& AJob, std::shared_ptr<INServerError>& AError) {
  AError.reset();
  // The result is read where it lies, never copied (a file part's reply is
  // large): taken out and put back on every path that keeps it, failures
  // included.
  struct TPutBack {
    INServerJob& Job;
    std::string Data;
    bool Keep = true;
    ~TPutBack() {
      if (Keep) Job.SetResultData(std::move(Data));
    }
  } held{AJob, AJob.TakeResultData()};
  if (ParseServerError(held.Data, AError)) {
    held.Keep = false;  // the result is "" now
    return true;
  }
  const TXMLNode task = AJob.GetTaskDoc();
  if (!task || task.NodeName() != contract::kTaskRoot) return false;
  const TXMLNode result = LoadXMLRoot(held.Data);
  if (!FindFailedSubTask(task, result, AError)) return false;
  held.Keep = false;
  AJob.SetResultData(NodeXML(result));
  return true;
}

std::string ExceptionToErrorText(const std::exception& E) {
  const auto* exception = dynamic_cast<const platform::Exception*>(&E);
  std::string message = exception ? exception->Message : std::string(E.what());
  if (message.starts_with(contract::kVskPrefix)) return message;
  const TXMLNode root = NewXMLRoot(contract::kErrorRoot);
  // The text must read back: bytes that are not UTF-8 and characters XML
  // cannot hold (a system message in another code page) become "?".
  SetChildCDATA(root, contract::kErrorMessageElement, Variant(XMLSafeText(message)));
  if (const auto* error = dynamic_cast<const ENError*>(&E)) {
    root.Node.append_attribute(contract::kErrorCodeAttr).set_value(error->Code());
  } else if (const auto* ole = dynamic_cast<const platform::EOleException*>(&E)) {
    root.Node.append_attribute(contract::kErrorCodeAttr).set_value(ole->ErrorCode);
  }
  return contract::kExceptionPrefix + NodeXML(root);
}
