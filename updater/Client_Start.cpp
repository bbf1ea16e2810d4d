#include "updater/Client_Start.h"

#include <signal.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "common/NSysUtils.h"
#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/FormatSettings.h"
#include "platform/InstanceChannel.h"
#include "platform/Registry.h"
#include "platform/SignalWatch.h"
#include "platform/TextFold.h"
#include "update/Updater_Params.h"
#include "wire/ClientIniParams.h"
#include "wire/KsComObj.h"

namespace {

bool terminated = false;

// The instance hook: the channel another process sends the instance message
// through, the action that message takes, and the signals that end the
// session.
struct TInstanceHook {
  std::function<void()> BringToFront;
  std::unique_ptr<platform::TInstanceChannel> Channel;
  std::unique_ptr<platform::TDescriptorWatch> ChannelWatch;
  std::unique_ptr<platform::TSignalWatch> Signals;
};
std::unique_ptr<TInstanceHook> hook;

std::string VersionKey(int major, int minor, const std::string& registryName) {
  return JoinNames(RegistryBase() + std::to_string(major) + "." + std::to_string(minor),
                   registryName) +
         "\\";
}

void InstallInstanceHook(std::function<void()> ABringToFront) {
  RemoveInstanceHook();
  auto installed = std::make_unique<TInstanceHook>();
  installed->BringToFront = std::move(ABringToFront);
  installed->Channel = platform::TInstanceChannel::Listen(ClientIdentity.InstanceName);
  if (installed->Channel) {
    platform::TInstanceChannel* channel = installed->Channel.get();
    installed->ChannelWatch =
        std::make_unique<platform::TDescriptorWatch>(channel->Handle(), [channel] {
          // Every message on the channel is the instance message.
          for (size_t n = channel->TakeMessages().size(); n > 0; --n) HandleInstanceMessage();
        });
  }
  // Another process listening under the name (or no runtime folder) leaves
  // the program without the instance message; the session's end still works.
  installed->Signals = std::make_unique<platform::TSignalWatch>(std::vector<int>{SIGTERM, SIGHUP},
                                                                [](int) { HandleEndOfSession(); });
  hook = std::move(installed);
}

}  // namespace

std::string RegistryBase() { return "\\Software\\NRV\\" + ClientIdentity.AppFolderName + "\\"; }

std::optional<TMajorMinor> ReadMainProgramVersion(const std::string& mainProgramPath) {
  if (!platform::FileExists(mainProgramPath)) return std::nullopt;
  TFileVersionInfo info;
  info.Init(mainProgramPath);
  platform::VS_FIXEDFILEINFO fixed{};
  if (!info.GetFixedInfo(fixed)) return std::nullopt;
  return TMajorMinor{static_cast<int>(fixed.dwFileVersionMS >> 16),
                     static_cast<int>(fixed.dwFileVersionMS & 0xFFFF)};
}

std::string VersionedRegistryRoot(const std::optional<TMajorMinor>& version,
                                  const std::string& registryName) {
  if (!version) return JoinNames(RegistryBase(), registryName) + "\\";
  return VersionKey(version->Major, version->Minor, registryName);
}

std::string MigrateRegistryRoot(const TMajorMinor& version, const std::string& registryName) {
  const std::string root = VersionKey(version.Major, version.Minor, registryName);
  platform::TRegistry registry(platform::THive::CurrentUser);
  if (registry.KeyExists(root) || version.Minor == 0) return {};
  std::string source = VersionKey(version.Major, version.Minor - 1, registryName);
  if (!registry.KeyExists(source) && version.Minor > 1)
    source = VersionKey(version.Major, version.Minor - 2, registryName);
  // CopyKey copies nothing and creates nothing when the source is missing.
  return registry.CopyKey(source, root) ? source : std::string();
}

void RegisterClientLibraries(const std::string& exeFileName, const std::string& exeFolder,
                             const std::string& iniFileName,
                             const TRegisterLibraryFolder& registerFolder) {
  if (platform::FoldCase(exeFileName) == "updater.exe") return;
  std::vector<std::string> entries;
  if (platform::FileExists(iniFileName))
    entries = SplitPathList(Trim(GetClientIniParam("LibPath")));
  if (entries.empty()) return registerFolder(exeFolder, "*.ocx");
  // The masks are relative to the program's folder: make it current for the
  // time of the registration.
  const std::filesystem::path saved = std::filesystem::current_path();
  struct TRestore {
    const std::filesystem::path& Folder;
    ~TRestore() {
      std::error_code ec;
      std::filesystem::current_path(Folder, ec);  // best effort: the folder may be gone
    }
  } restore{saved};
  std::filesystem::current_path(exeFolder);
  for (const std::string& entry : entries) registerFolder("", entry);
}

void InitClientProcess(const std::string& mainProgramPath, std::function<void()> ABringToFront) {
  if (!ABringToFront)
    throw platform::Exception("The start routine needs the action that raises the windows");
  // The connection settings file; a relative "/INI" stays relative.
  ClientIdentity.IniFileName =
      ParamValue("/INI", platform::ExeFolder() + "/" + TClientIdentity().IniFileName);
  // The client's plug-in libraries, for a program under another name.
  RegisterClientLibraries(std::filesystem::path(platform::ExePath()).filename().string(),
                          platform::ExeFolder(), ClientIdentity.IniFileName, RegisterLibraryFolder);
  // Instance names and the registry root that follows the main client's version.
  ClientIdentity.InstancePrefix = ParamValue("/PREFIX", "");
  ClientIdentity.RegistryName =
      JoinNames(ClientIdentity.InstancePrefix, ParamValue("/REGNAME", ""));
  const std::optional<TMajorMinor> version = ReadMainProgramVersion(mainProgramPath);
  ClientIdentity.RegistryRoot = VersionedRegistryRoot(version, ClientIdentity.RegistryName);
  ClientIdentity.LogSuffix = ClientIdentity.InstancePrefix;
  // A store that cannot be used is told to the caller once the program knows
  // who it is (its log, its instance); nothing of the settings is read then.
  std::exception_ptr storeError;
  try {
    platform::TRegistry store(platform::THive::CurrentUser);  // fails for a broken store
    if (version) MigrateRegistryRoot(*version, ClientIdentity.RegistryName);
  } catch (const platform::ERegistryStoreError&) {
    storeError = std::current_exception();
  }
  // The instance hook: the channel of the instance message and the end-of-session signals.
  ClientIdentity.InstanceName =
      MakeInstanceName(ClientIdentity.AppFolderName, ClientIdentity.InstancePrefix);
  InstallInstanceHook(std::move(ABringToFront));
  // The updater's settings, under the final root.
  if (!storeError) TUpdaterParams::Init();
  // Dates and numbers in the fixed format (window ghosting has no counterpart here).
  platform::FixFormatSettings();
  if (storeError) std::rethrow_exception(storeError);
}

std::string SettingsStoreMessage(const platform::ERegistryStoreError& error) {
  const std::string file = "\"" + error.Path + "\"";
  const std::string remedy =
      "при следующем запуске программа создаст файл настроек заново, с настройками по умолчанию.";
  switch (error.Fault) {
    case platform::TStoreFault::Damaged:
      return "Файл настроек программы обновления повреждён: " + file +
             ".\n\nУдалите или переименуйте этот файл: " + remedy;
    case platform::TStoreFault::AccessDenied:
      return "Нет доступа к файлу настроек программы обновления: " + file +
             ".\n\nДайте пользователю права на чтение и запись этого файла и его папки или "
             "удалите файл: " +
             remedy;
    default:
      return "Не удалось открыть файл настроек программы обновления " + file +
             ".\n\nПроверьте этот файл и его папку; если файл повреждён, удалите или "
             "переименуйте его: " +
             remedy + "\n\nТекст ошибки: " + error.Message;
  }
}

void HandleInstanceMessage() {
  if (hook) hook->BringToFront();
}

void HandleEndOfSession() {
  BootLog("System shutdown signal received.");
  BootLog(ClientIdentity.AppFolderName + " Client " + GetExeVerStr(true) +
          " successfully quitted.");
  terminated = true;
  // Every event loop ends, the questions' included, and none runs again: a
  // question open now, or one asked on the way out, takes its dismissal.
  QCoreApplication::exit(0);
}

bool ApplicationTerminated() { return terminated; }

void RemoveInstanceHook() { hook.reset(); }
