/*
 * Binds the server session to the framework: an adapter turns the framework's requests for fields,
 * rows and XML into calls on one TNServer, and reports standard exceptions as EClientError.
 * Opening ends the former session, routes session questions to the framework's messages, logs in
 * and reads the user's rights through the new session, and only then publishes it in the slot and
 * as the framework's connection. Closing empties the slot first, then resets the shared state, and
 * logs out last.
 */
#include "outside/clientfw/FwSession.h"

#include <memory>

#include "outside/clientfw/Services.h"
#include "outside/clientfw/StdForm.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Presenter.h"
#include "platform/Variant.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"

using platform::Variant;

namespace {

// An array [0..n-1] of the texts; Empty for none.
Variant TextArray(const std::vector<std::string>& ATexts) {
  if (ATexts.empty()) return Variant();
  // The bounds are inclusive, so three texts give {0, 2}; an empty list would give {0, -1}, which
  // the early return avoids.
  Variant array = Variant::CreateArray({{0, static_cast<int32_t>(ATexts.size()) - 1}});
  for (size_t i = 0; i < ATexts.size(); ++i)
    array.PutElement(static_cast<int32_t>(i), Variant(ATexts[i]));
  return array;
}

TNFieldType FieldType(TNDataType AType) {
  switch (AType) {
    case dtDateTime:
      return TNFieldType::DateTime;
    case dtLong:
      return TNFieldType::Integer;
    case dtCurrency:
      return TNFieldType::Currency;
    case dtBCD:
      return TNFieldType::BCD;
    case dtBinary:
      return TNFieldType::Binary;
    // Types without a case of their own are declared as text, the form in which Fetch hands over
    // its cells anyway.
    default:
      return TNFieldType::String;
  }
}

// Being noreturn, this lets the catch blocks of value-returning methods end without a return
// statement.
[[noreturn]] void Rethrow(const std::exception& E) { throw EClientError(GetErrorText(E)); }

// The framework's connection over the program's session.
class TSessionClientServer : public IClientServer {
 public:
  TNServer& Server() { return FServer; }

  std::vector<TNFieldDef> GetFields(const std::string& AProviderName) override {
    try {
      std::vector<TNFieldDef> fields;
      for (const TNServerFieldDef& field : FServer.GetMetadata(AProviderName).Fields)
        fields.push_back({field.Name, FieldType(field.DataType), field.Length});
      return fields;
    } catch (const EClientError&) {
      // Passed on unchanged, so a derived class such as EClientAbort keeps its type instead of
      // being wrapped as a plain EClientError.
      throw;
    } catch (const std::exception& E) {
      Rethrow(E);
    }
  }

  TNFetchResult Fetch(const TNFetchRequest& ARequest) override {
    try {
      // The call fills all of these, but only the finished flag and the returned rows go into the
      // result.
      Variant header, deleted;
      bool finished = true;
      int64_t dataVersion = 0;
      int32_t recordCount = 0;
      const Variant rows = FServer.Fetch(
          ARequest.ProviderName, TextArray(ARequest.ParamNames), TextArray(ARequest.ParamValues),
          TextArray(ARequest.Fields), TextArray(ARequest.IndexFieldNames),
          TextArray(ARequest.IndexFieldValues), ARequest.MaxRows, Variant(), header, finished,
          dataVersion, recordCount, deleted);
      TNFetchResult result;
      result.Finished = finished;
      // Without an array there are no records, yet the finished flag set above still reaches the
      // caller.
      if (!rows.IsArray()) return result;
      // The first dimension counts cells and the second records, with inclusive bounds: two
      // records of three fields have the high bounds 2 (cells) and 1 (records).
      for (int32_t row = 0; row <= rows.ArrayHighBound(2); ++row) {
        std::vector<std::string> cells;
        for (int32_t cell = 0; cell <= rows.ArrayHighBound(1); ++cell)
          cells.push_back(platform::VarToStr(rows.GetElement(cell, row)));
        result.Rows.push_back(std::move(cells));
      }
      return result;
    } catch (const std::exception& E) {
      Rethrow(E);
    }
  }

  std::string ExecXML(const std::string& ARequest) override {
    try {
      return ExecTaskXML(FServer, ARequest);
    } catch (const std::exception& E) {
      Rethrow(E);
    }
  }

 private:
  TNServer FServer;
};

// What the session asks or tells while it works (whether to close an older
// session of the user at login, whether to connect again, the server's
// warnings and hints) reaches the user through the framework's messages,
// which the client program sets, instead of a terminal nobody reads.
class TFwSessionPresenter : public platform::IPresenter {
 public:
  int MessageBox(const std::string& AText, const std::string&, unsigned AFlags) override {
    using namespace platform;
    // Confirm knows two answers, so a box with three buttons loses one: yes/no/cancel never gives
    // IDCANCEL, and abort/retry/ignore never gives IDIGNORE.
    switch (AFlags & MB_TYPEMASK) {
      case MB_YESNO:
        return FwMessages().Confirm(AText) ? IDYES : IDNO;
      case MB_YESNOCANCEL:
        return FwMessages().Confirm(AText) ? IDYES : IDNO;
      case MB_OKCANCEL:
        return FwMessages().Confirm(AText) ? IDOK : IDCANCEL;
      case MB_RETRYCANCEL:
        return FwMessages().Confirm(AText) ? IDRETRY : IDCANCEL;
      case MB_ABORTRETRYIGNORE:
        return FwMessages().Confirm(AText) ? IDRETRY : IDABORT;
      default:
        // Only the error icon selects ShowError; warnings and plain notices both go through
        // ShowInfo.
        if ((AFlags & MB_ICONMASK) == MB_ICONERROR)
          FwMessages().ShowError(AText);
        else
          FwMessages().ShowInfo(AText);
        return IDOK;
    }
  }
  // The framework's messages ask no text: nobody is asked, as on a terminal.
  bool InputBox(const std::string&, const std::string&, std::string&, bool) override {
    return false;
  }
  int ShowModal(const std::string&, const std::string&, const std::function<int()>&,
                int ASafeAnswer) override {
    // The dialog's function is not run; the caller's own safe answer stands in for the user's
    // choice.
    return ASafeAnswer;
  }
};

// Sets the session's presenter once, before the first session opens.
void UseFrameworkMessages() {
  // The static's initialiser runs on the first call only, so later logins leave the presenter as
  // it is.
  static const bool once = [] {
    platform::SetPresenter(std::make_shared<TFwSessionPresenter>());
    return true;
  }();
  (void)once;
}

std::shared_ptr<TSessionClientServer>& SessionSlot() {
  // Returned by reference so that opening can assign the slot and closing can move out of it.
  static std::shared_ptr<TSessionClientServer> session;
  return session;
}

// Reads the user's rights (see the header).
bool IsAdministrator(TSessionClientServer& AServer, const std::string& AUserName) {
  TNDataStore rights("USERRIGHTS");
  // The empty deleter makes this a non-owning pointer: the caller keeps the server, which must
  // outlive this local store.
  rights.SetProvider(std::shared_ptr<INDataProvider>(&AServer, [](INDataProvider*) {}));
  rights.ParamByName("LOGIN").SetAsString(AUserName);
  try {
    rights.Refetch();
  } catch (const EClientError&) {
    return false;  // no rights provider: no administrator rights (the safe side)
  }
  const int login = rights.FieldIndex("LOGIN");
  const int admin = rights.FieldIndex("ADMIN");
  // Without an ADMIN column the loop never runs. Without a LOGIN column the name is not compared.
  // For the user "Ivanov", the rows ("ivanov", "0") and ("IVANOV", "1") give true at the second.
  for (size_t row = 0; admin >= 0 && row < rights.RowCount(); ++row)
    if ((login < 0 || SameText(rights.Value(row, login).AsString(), AUserName)) &&
        rights.Value(row, admin).AsString() == "1")
      return true;
  return false;
}

}  // namespace

void OpenClientSession(const TClientConnection& AConnection, const std::string& AUserName,
                       const std::string& APassword) {
  // Done before anything can fail, so a refused login leaves no session, user name or rights of
  // the previous user behind.
  CloseClientSession();
  UseFrameworkMessages();
  auto session = std::make_shared<TSessionClientServer>();
  try {
    platform::TMemIniFile settings;
    settings.SetText(AConnection.SettingsText);
    // Defaults fill only what the text leaves out, while a given URL overrides the text: an empty
    // text with a URL yields ServerMode HTTP and that URL.
    if (settings.ReadString("SERVER", "ServerMode").empty())
      settings.WriteString("SERVER", "ServerMode", "HTTP");
    if (!AConnection.URL.empty()) settings.WriteString("HTTP", "URL", AConnection.URL);
    session->Server().Init(&settings);
    session->Server().Open(AUserName, APassword, 0, platform::DateOf(platform::Now()));
  } catch (const EClientError&) {
    throw;
  } catch (const platform::EAbort&) {
    throw EClientAbort();  // the user declined (an older session kept): nothing to show
  } catch (const std::exception& E) {
    Rethrow(E);
  }
  SysDM().SetUserName(AUserName);
  // The rights are read through the session object itself, because it is not yet the framework's
  // connection at this point.
  SysDM().SetIsAdmin(IsAdministrator(*session, AUserName));
  ClientDM().Clear();
  SessionSlot() = session;
  SetClientServer(session);
}

void CloseClientSession() {
  // Moving leaves the slot null, so a nested call returns at the next line, while this local
  // pointer keeps the server alive until the logout is done.
  std::shared_ptr<TSessionClientServer> session = std::move(SessionSlot());
  if (!session) return;
  // A connection that someone else has set in the meantime stays in force.
  if (ClientServer() == session) SetClientServer(nullptr);
  ClientDM().Clear();
  SysDM().SetIsAdmin(false);
  SysDM().SetUserName("");
  // Close(false) drops logout errors: the session is closed locally anyway.
  session->Server().Close(false);
}

// Stays false during the login, since the slot is filled only after the rights are read, and turns
// false again as soon as closing begins.
bool ClientSessionActive() { return SessionSlot() != nullptr; }
