#include "install/ClientUpdateClasses.Engine.h"

#include <algorithm>
#include <cerrno>

#include "common/BootLog.h"
#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/PathText.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"

namespace {

// The path with doubled separators reduced in one pass, for messages.
std::string ReducePairs(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    out += path[i];
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
  }
  return out;
}

}  // namespace

TUpdateEngine::TUpdateEngine(TUpdateRun& ARun, const std::string& AResourceList)
    : FRun(ARun), FExePath(ARun.Installation()) {
  FResData = LoadXMLRoot(AResourceList);
  FResNames = ResourceNames(FResData, true);
}

void TUpdateEngine::Update(const std::vector<std::string>& names) {
  FRun.CheckBegun();
  struct TEnd {
    TUpdateEngine& Engine;
    ~TEnd() { Engine.EndUpdateWork(); }
  } end{*this};
  FFigures = {};
  const TUpdatePlan plan = PrepareUpdate(names);
  std::shared_ptr<IProgressWindow> window;
  if (FRun.Progress() && plan.ShowWindow) {
    window = FRun.Progress()();
    window->SetCaption("Обновление файлов программы");
    if (plan.WindowSteps > 0) window->SetMax(plan.WindowSteps);
    window->SetStatusText("Процесс обновления..");
    window->Show();
    platform::ProcessPendingMessages();
  }
  TUpdaterTransaction transaction(FRun);
  try {
    StageChanges(transaction, window);
    transaction.CommitChanges();
  } catch (...) {
    transaction.RollbackChanges();
    throw;
  }
}

TUpdaterTransaction& TUpdateEngine::Transaction() const {
  TUpdaterTransaction* transaction = FRun.Transaction();
  if (!transaction)
    throw platform::Exception("The update of " + FExePath + " has no transaction open");
  return *transaction;
}

std::vector<std::string> ResourceNames(const TXMLNode& AData, bool ARequiredOnly) {
  std::vector<std::string> names;
  TXMLNode container;
  if (!FindChildNode(AData, "RESOURCE", container)) return names;
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string required;
    const bool isRequired = GetAttrStr(resource, "REQUIRED", required) && required == "1";
    if (ARequiredOnly && !isRequired) continue;
    names.push_back(platform::VarToStr(GetAttrRequired(resource, "NAME")));
  }
  return names;
}

std::vector<std::string> TUpdateEngine::GetResourceMasks(
    const std::vector<std::string>& names) const {
  std::vector<std::string> masks;
  const TXMLNode container = GetChildNode(FResData, "RESOURCE");
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string name;
    if (resource.NodeName() != "RESOURCE" || !GetAttrStr(resource, "NAME", name)) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::SameText(n, name); }))
      continue;
    for (const TXMLNode& item : ChildElements(GetChildNode(resource, "ITEM"))) {
      std::string mask;
      if (!GetAttrNotEmpty(item, "PATH", mask)) continue;
      if (std::none_of(masks.begin(), masks.end(),
                       [&](const std::string& m) { return platform::SameText(m, mask); }))
        masks.push_back(mask);
    }
  }
  return masks;
}

void TUpdateEngine::MoveAsideForReplace(const std::string& path) {
  // A link is the installation's entry, wherever (and whether) it leads: left
  // in place, it would stand in the way of the staged file at commit.
  const platform::TFileStatus current = platform::GetLinkStatus(path);
  if (!current.Exists || current.IsDirectory) return;
  const std::string old = path + kDelSuffix;
  if (platform::GetLinkStatus(old).Exists) ForceDeleteFile(old);
  TUpdaterTransaction* transaction = FRun.Transaction();
  if (transaction) transaction->PlanChanges({old});
  bool moved = false;
  for (int attempt = 1; attempt <= 3 && !moved; ++attempt) {
    moved = platform::MoveFileNoReplace(path, old);
    if (moved) break;
    // 500, 1000 and 1500 ms at the normal step length.
    platform::SleepProcessingMessages(attempt * FRun.Wait().StepMs / 2);
    for (int i = 0; i < 101; ++i) platform::ProcessPendingMessages();
  }
  if (!moved) RaiseLoggedError("Не удалось обновить файл: " + ReducePairs(path));
  if (transaction) transaction->AddChange(old, actDelete);
}

void TUpdateEngine::CheckFreeSpace(const std::string& AFolder, int64_t ANeed,
                                   const std::string& AWhat) {
  int64_t free = 0;
  try {
    free = platform::FreeSpace(AFolder);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    return;
  }
  if (free >= ANeed) return;
  const std::string folder = platform::WithoutTrailingSlashes(AFolder);
  RaiseLoggedError("Недостаточно места на диске в папке " + folder + ": " + AWhat + " нужно " +
                   std::to_string(ANeed) + " байт, свободно " + std::to_string(free) + " байт");
}

int64_t TUpdateEngine::AllocationUnit(const std::string& AFolder) {
  try {
    const int64_t unit = platform::AllocationUnit(AFolder);
    return unit > 0 ? unit : 4096;
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    return 4096;
  }
}

std::string TUpdateEngine::GetExePath() { return platform::ExeFolder() + "/"; }

std::string TUpdateEngine::LookupPath(const std::string& Pathes, bool RaiseException) {
  // The wait cursor of the desktop has no counterpart here: folder probes of
  // the list are short on local mounts, and the caller shows its own progress.
  for (const std::string& raw : SplitPathList(Pathes)) {
    std::string entry = Trim(raw);
    if (entry.empty()) continue;
    if (platform::DirectoryExists(NormalizePath(entry))) return entry;
  }
  const std::string message = "Ни один путь из списка " + Pathes + " не доступен. ";
  BootLog(message);  // the same line whether the caller wants the error or not
  if (RaiseException) throw ENError(message, kNoErrorCode);
  return {};
}
