#include "dialogs/NErrorDlg.h"

#include <algorithm>

#include "common/NStringUtils.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "dialogs/WindowFactory.h"
#include "jobs/NServerResult.h"

namespace {

constexpr int kImageHeight = 24;

// The root of the response, or empty when it is empty or not XML.
TXMLNode TryLoad(const std::string& data) {
  if (data.empty()) return {};
  try {
    return LoadXMLRoot(data);
  } catch (const std::exception&) {
    return {};  // not XML: shown as plain text
  }
}

// Flags of a list item. A value that is no integer would make the dialog
// fail and hide the server's error behind a conversion error, so it counts
// as a plain error.
int ItemFlags(const TXMLNode& item) {
  platform::Variant flags;
  GetAttrValue(item, "flags", flags);
  try {
    return VarToIntDef(flags, 0);
  } catch (const platform::EConvertError&) {
    return 0;
  }
}

// Adds a line to the text of a memo, which ends with a line break whenever
// it holds lines.
void AddLine(std::string& text, const std::string& line) {
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += line + "\r\n";
}

}  // namespace

int TDetailsHeights::Fold(int current) {
  FH[1] = current;
  return FH[0] ? FH[0] : current;
}

int TDetailsHeights::Unfold(int current) {
  FH[0] = current;
  return FH[1] ? FH[1] : current;
}

void TNErrorDlg::Init() {
  FCanIgnore = true;
  FCanIgnoreAll = false;
}

// One entry per "ERROR-LIST" item of the root, or one with the message.
void TNErrorDlg::AddEntries(const TXMLNode& root, const std::string& msg, bool ignorable) {
  TXMLNode list;
  if (root && FindChildNode(root, "ERROR-LIST", list)) {
    for (const TXMLNode& item : ChildElements(list)) {
      platform::Variant message = GetChildCDATA(item, "MESSAGE");  // Null without one
      FEntries.push_back({message.IsNull() ? "" : message.ToString(), ItemFlags(item)});
    }
    return;
  }
  FEntries.push_back({msg, ignorable ? 1 : 0});
}

void TNErrorDlg::Init(const std::string& AResponseData, const std::string& AMsg,
                      const std::string& AExInfo, bool ACanIgnore, bool ACanIgnoreAll) {
  Init();
  FCanIgnore = ACanIgnore;
  FCanIgnoreAll = ACanIgnoreAll;
  TXMLNode root = TryLoad(AResponseData);
  FResponse = root ? NodeXML(root) : AResponseData;
  AddEntries(root, AMsg, FCanIgnore);
  FAltMsg = AExInfo;
}

void TNErrorDlg::ShowError(INServerError& AError) {
  FCanIgnore = FCanIgnore && AError.GetIgnorable();
  FCanIgnoreAll = FCanIgnoreAll || AError.HasIgnoreParams();
  TXMLNode root = TryLoad(AError.GetErrorData());
  if (root) AddLine(FResponse, NodeXML(root));
  AddEntries(root, AError.GetMessage(), AError.GetIgnorable());
  if (!AError.GetExInfo().empty()) AddLine(FAltMsg, AError.GetExInfo());
}

std::string TNErrorDlg::Title() const {
  return FCanIgnore ? "Ошибки при выполнении операции. Игнорировать?"
                    : "Ошибки при выполнении операции.";
}

TErrorDlgPages TNErrorDlg::UnfoldedPages(bool developerMode) const {
  TErrorDlgPages pages;
  pages.Details = !FAltMsg.empty();
  pages.Response = developerMode && !FResponse.empty();
  pages.DetailsActive = pages.Details;
  return pages;
}

std::string TNErrorDlg::CopyText() const {
  std::string text;
  for (const TNodeData& entry : FEntries) AppendWithSeparator(text, entry.Msg, "\r\r");
  return text + "\r\r" + FAltMsg;
}

int TNErrorDlg::Run(const TNErrorDlg& dlg) { return WindowFactory().ShowNErrorDlg(dlg); }

int TNErrorDlg::ShowDlg(INServerError& AError) {
  TNErrorDlg dlg;
  dlg.Init(AError.GetErrorData(), AError.GetMessage(), AError.GetExInfo(), AError.GetIgnorable(),
           AError.HasIgnoreParams());
  return Run(dlg);
}

int TNErrorDlg::ShowDlg(const ENError& E, bool ACanIgnore) {
  const TIgnoreParams* params = E.IgnoreParams();
  TNErrorDlg dlg;
  dlg.Init(E.ResponseData(), E.Msg(), E.Info(), ACanIgnore, params && !params->Items.empty());
  return Run(dlg);
}

int TNErrorDlg::ShowDlg(const std::vector<std::shared_ptr<INServerError>>& AErrors) {
  if (AErrors.empty()) return 0;
  TNErrorDlg dlg;
  dlg.Init();
  for (const auto& error : AErrors) dlg.ShowError(*error);
  return Run(dlg);
}

int ErrorEntryHeight(int textHeight) { return std::max(kImageHeight, textHeight + 6); }

int ErrorListShrink(const std::vector<int>& entryHeights, int letterHeight, int treeClientHeight) {
  int sum = 0;
  for (int height : entryHeights) sum += height;
  int needed = std::max(sum + 6, 3 * letterHeight);
  return treeClientHeight > needed ? treeClientHeight - needed : 0;
}
