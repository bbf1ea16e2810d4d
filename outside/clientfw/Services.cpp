/*
 * Keeps the process-wide state behind the client services and maps register file numbers to
 * characters and back. One slot holds the server connection: SetClientServer fills it, and both
 * ExecXML and FrameworkDataProvider read it, so it must be set before a request is sent. SysDM and
 * ClientDM are single instances built on first use.
 */
#include "outside/clientfw/Services.h"

#include "platform/TextFold.h"

namespace {

std::shared_ptr<IClientServer>& ServerSlot() {
  static std::shared_ptr<IClientServer> server;
  return server;
}

const char kLongAlphabet[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kDigitAlphabet[] = "123456789";

std::string Alphabet(int64_t ANumType) { return ANumType == 4 ? kDigitAlphabet : kLongAlphabet; }

}  // namespace

std::shared_ptr<IClientServer> ClientServer() { return ServerSlot(); }

void SetClientServer(std::shared_ptr<IClientServer> AServer) { ServerSlot() = std::move(AServer); }

std::shared_ptr<INDataProvider> FrameworkDataProvider() { return ServerSlot(); }

std::string ExecXML(const std::string& ARequest) {
  // The local shared pointer keeps the connection alive until the call returns, even if
  // SetClientServer replaces the slot meanwhile.
  std::shared_ptr<IClientServer> server = ServerSlot();
  if (!server) throw EClientError("Нет соединения с сервером приложений");
  return server->ExecXML(ARequest);
}

TSysDM& SysDM() {
  static TSysDM instance;
  return instance;
}

std::shared_ptr<TNDataStore> TClientDM::ExtStatus() {
  std::shared_ptr<TNDataStore> store = Store("EXTSTATUS");
  store->SetPacketSize(-1);
  // Set only when empty, so a sort order chosen by another user of this shared store survives
  // later calls.
  if (store->IndexFieldNames().empty()) store->SetIndexFieldNames("ID");
  return store;
}

std::shared_ptr<TNDataStore> TClientDM::Store(const std::string& AProviderName) {
  // On a miss operator[] inserts an empty pointer, and the reference lets the next line fill it in
  // place. Folding the key makes "ExtStatus" and "EXTSTATUS" share one store.
  std::shared_ptr<TNDataStore>& store = FStores[platform::FoldCase(AProviderName)];
  if (!store) store = std::make_shared<TNDataStore>(AProviderName);
  return store;
}

std::shared_ptr<TNDataStore> TClientDM::FindStore(const std::string& AProviderName) const {
  auto found = FStores.find(platform::FoldCase(AProviderName));
  return found == FStores.end() ? nullptr : found->second;
}

// Drops only the map's references: a store held elsewhere lives on, but the next Store call
// creates a new one.
void TClientDM::Clear() { FStores.clear(); }

TClientDM& ClientDM() {
  static TClientDM instance;
  return instance;
}

std::string NumTypeToStr(int64_t ANumType, bool ALong) {
  struct TName {
    int64_t Type;
    const char* Short;
    const char* Long;
  };
  static const TName kNames[] = {
      {1, "ПП", "Реестр платежных поручений"},
      {2, "ЗКР", "Реестр заявок на кассовый расход"},
      {3, "ЗНС", "Реестр заявок на получение наличных средств"},
      {4, "ВН", "Реестр объявлений на взнос наличными"},
  };
  for (const TName& name : kNames)
    if (name.Type == ANumType) return ALong ? name.Long : name.Short;
  return ALong ? "Тип реестра " + std::to_string(ANumType) : std::to_string(ANumType);
}

std::string GetFileNum(int64_t ANumber, int64_t ANumType, bool ANext) {
  const std::string alphabet = Alphabet(ANumType);
  const int64_t size = static_cast<int64_t>(alphabet.size());
  // Compared before adding: the stored number may be any 64-bit value.
  if (ANumber < (ANext ? 0 : 1) || ANumber > (ANext ? size - 1 : size)) return "";
  // For type 1, number 9 gives "9" (index 8), and with ANext "A" (index 9). For type 4, 9 with
  // ANext was already refused above with "".
  return std::string(1, alphabet[ANext ? ANumber : ANumber - 1]);
}

int64_t GetFileDBNum(const std::string& AChar, int64_t ANumType) {
  if (AChar.size() != 1) return -1;
  char c = AChar[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string alphabet = Alphabet(ANumType);
  const size_t position = alphabet.find(c);
  // Positions count from 0 and file numbers from 1: "a" becomes "A" at position 9, so type 1 gives
  // 10, while type 4 gives -1.
  return position == std::string::npos ? -1 : static_cast<int64_t>(position) + 1;
}
