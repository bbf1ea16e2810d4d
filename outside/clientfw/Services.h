// The client's services for plug-ins: requests to the application server
// (ExecXML), the user's rights (SysDM), the shared data stores (ClientDM),
// the names of register types and the numbering of exported files.
//
// Register types (NumTypeToStr):
//   1 "ПП"  "Реестр платежных поручений"
//   2 "ЗКР" "Реестр заявок на кассовый расход"
//   3 "ЗНС" "Реестр заявок на получение наличных средств"
//   4 "ВН"  "Реестр объявлений на взнос наличными"
//   any other: its number / "Тип реестра <number>".
// Exported files of one date and register type are numbered by one
// character of the type's alphabet: "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
// (numbers 1 to 35), type 4 only "123456789" (1 to 9). The server keeps per
// date and type the number of the last file exported (0: none yet).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/FwBase.h"

// The client's connection to the application server, as the framework uses it.
class CLIENTFW_API IClientServer : public INDataProvider {
 public:
  // Sends a request (XML text) and returns the reply text. Fails with
  // EClientError carrying the server's message.
  virtual std::string ExecXML(const std::string& ARequest) = 0;
};

// The connection in force (null when none); set by the client program.
CLIENTFW_API std::shared_ptr<IClientServer> ClientServer();
// Replaces the connection (null: none).
CLIENTFW_API void SetClientServer(std::shared_ptr<IClientServer> AServer);
// The connection as the data stores' provider (null when none).
CLIENTFW_API std::shared_ptr<INDataProvider> FrameworkDataProvider();

// Sends the XML request to the application server and returns its reply.
// Fails with EClientError "Нет соединения с сервером приложений" without a
// connection, and with the server's errors.
CLIENTFW_API std::string ExecXML(const std::string& ARequest);

// The user's rights, as the client learnt them at login.
class CLIENTFW_API TSysDM {
 public:
  // True when the user is an administrator.
  bool IsAdmin() const { return FIsAdmin; }
  void SetIsAdmin(bool AValue) { FIsAdmin = AValue; }
  // The login name.
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }

 private:
  bool FIsAdmin = false;
  std::string FUserName;
};
CLIENTFW_API TSysDM& SysDM();

// Data stores the whole client shares, one per provider.
class CLIENTFW_API TClientDM {
 public:
  // The external statuses: provider "EXTSTATUS", all rows, sorted by "ID".
  std::shared_ptr<TNDataStore> ExtStatus();
  // The shared store of the provider (created on first use, not fetched).
  std::shared_ptr<TNDataStore> Store(const std::string& AProviderName);
  // The shared store of the provider when one exists; null otherwise.
  std::shared_ptr<TNDataStore> FindStore(const std::string& AProviderName) const;
  // Forgets every store (a new session).
  void Clear();

 private:
  std::map<std::string, std::shared_ptr<TNDataStore>> FStores;  // by folded provider name
};
CLIENTFW_API TClientDM& ClientDM();

// The name of a register type: short ("ПП") or long ("Реестр платежных поручений").
CLIENTFW_API std::string NumTypeToStr(int64_t ANumType, bool ALong);
// The character of a file number of the type: with ANext the character of
// the file after number ANumber (the next file), else of ANumber itself; ""
// when the type's alphabet has no such character.
CLIENTFW_API std::string GetFileNum(int64_t ANumber, int64_t ANumType, bool ANext);
// The number a file character stands for in the type's alphabet (1 for
// "1"; small Latin letters as capitals); -1 for anything else, an empty or
// longer text included.
CLIENTFW_API int64_t GetFileDBNum(const std::string& AChar, int64_t ANumType);
