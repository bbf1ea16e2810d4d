#include "session/NServerMain.Replies.h"

#include <vector>

#include "common/NStringUtils.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "dialogs/NLib.Dlgs.h"
#include "errors/NError.h"
#include "platform/TextFold.h"
#include "session/NServerMain.h"
#include "tasks/NServerExec.h"

namespace AC = AppServerContract;

namespace {

bool IsText(const pugi::xml_node& ANode) {
  return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// Every text and CDATA section inside the element, nested markup included,
// in document order, without the blanks at both ends: what the user reads.
// The walk keeps no stack, however deep the markup.
std::string WholeText(const pugi::xml_node& AElement) {
  std::string text;
  pugi::xml_node node = AElement.first_child();
  while (node) {
    if (IsText(node)) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != AElement && !node.next_sibling()) node = node.parent();
    node = node == AElement ? pugi::xml_node() : node.next_sibling();
  }
  return Trim(text);
}

// True when text of the list's own stands among its children (not only the
// blanks that lay out child elements).
bool HasOwnText(const pugi::xml_node& AList) {
  for (pugi::xml_node node = AList.first_child(); node; node = node.next_sibling())
    if (IsText(node) && !Trim(node.value()).empty()) return true;
  return false;
}

// Adds the messages of a WARNINGS or HINTS list to AInto, each once (exact
// comparison): the whole text of each child element, or, when the list holds
// text of its own, the list's whole text as one message. Empty texts are left
// out.
void CollectTexts(const TXMLNode& AList, std::vector<std::string>& AInto) {
  const auto add = [&AInto](const std::string& AText) {
    if (!AText.empty() && std::find(AInto.begin(), AInto.end(), AText) == AInto.end())
      AInto.push_back(AText);
  };
  if (HasOwnText(AList.Node)) return add(WholeText(AList.Node));
  for (const TXMLNode& item : ChildElements(AList)) add(WholeText(item.Node));
}

// Numbered when there are several entries; each entry ends with CR LF.
std::string JoinMessages(const std::vector<std::string>& AItems) {
  std::string text;
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (AItems.size() > 1) text += std::to_string(i + 1) + ". ";
    text += AItems[i] + "\r\n";
  }
  return text;
}

}  // namespace

void ShowResultMessages(const std::string& AWarnings, const std::string& AHints) {
  if (!AWarnings.empty()) TDlg::MsgBox(AWarnings, mtWarning, {mbOK});
  if (!AHints.empty()) TDlg::MsgBox(AHints, mtInformation, {mbOK});
}

TXMLNode ExtractResultMessages(const std::string& AReplyXML, std::string& AWarnings,
                               std::string& AHints) {
  AWarnings.clear();
  AHints.clear();
  if (AReplyXML.empty()) {
    auto doc = std::make_shared<pugi::xml_document>();
    return TXMLNode{doc, *doc};
  }
  TXMLNode element = LoadXMLRoot(AReplyXML);
  TXMLNode document = element.Wrap(element.Node.root());
  if (platform::SameText(element.NodeName(), AC::kTaskRoot)) element = FirstChildElement(element);
  std::vector<std::string> warnings, hints;
  for (; element; element = element.Wrap(element.Node.next_sibling())) {
    if (element.Node.type() != pugi::node_element) continue;
    TXMLNode list;
    if (FindChildNode(element, AC::kWarningsElement, list)) {
      CollectTexts(list, warnings);
      RemoveXMLChild(element.Node, list.Node);
    }
    if (FindChildNode(element, AC::kHintsElement, list)) {
      CollectTexts(list, hints);
      RemoveXMLChild(element.Node, list.Node);
    }
  }
  AWarnings = JoinMessages(warnings);
  AHints = JoinMessages(hints);
  return document;
}

TXMLNode ProcessTaskResult(const std::string& AReplyXML) {
  std::string warnings, hints;
  TXMLNode document = ExtractResultMessages(AReplyXML, warnings, hints);
  if (!warnings.empty() || !hints.empty()) ShowResultMessages(warnings, hints);
  return document;
}

std::string ProcessTaskResultXML(const std::string& AReplyXML) {
  return NodeXML(ProcessTaskResult(AReplyXML));
}

std::string ExecTaskXML(TNServer& AServer, const std::string& ATaskXML) {
  const TXMLNode root = LoadXMLRoot(ATaskXML);
  return GetNServerTaskIntf(&AServer, root)->Exec();
}

std::string GetErrorText(const std::exception& E) {
  if (const auto* error = dynamic_cast<const ENError*>(&E)) return error->GetMsg();
  if (const auto* error = dynamic_cast<const platform::Exception*>(&E)) return error->Message;
  return E.what();
}

TXMLNode DocumentRoot(const TXMLNode& ADocument) {
  if (!ADocument) return {};
  for (pugi::xml_node node = ADocument.Node.root().first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element) return ADocument.Wrap(node);
  return {};
}
