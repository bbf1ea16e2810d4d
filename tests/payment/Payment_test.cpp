// The plug-in as an in-process server: its type library, its registration in
// the registry store, and the classes its exports make.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "outside/clientfw/DeskHost_TLB.h"
#include "platform/ComObj.h"
#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"
#include "support/Sandbox.h"
#include "tests/payment/PaymentWorld.h"

using namespace platform;
using payment_tests::Dump;
using payment_tests::Export;
using payment_tests::kPluginPath;

namespace {

// Doubles as a filter and as expected values: a type library class whose name is not a key here
// must be refused by DllGetClassObject, so a newly implemented class needs an entry. The
// identifiers are compared as text with GUIDToString, which gives braces and upper-case digits.
const std::map<std::string, std::string> kImplemented = {
    {"ExtStatusDocument", "{716C6C2E-0932-4547-A42C-CA4AA0A22C2C}"},
    {"ExtStatusModule", "{71589B29-CF26-45F9-971E-59177BE1DA97}"},
    {"ExtStatusReference", "{71F21EBA-2201-4630-A212-EC8DC674A7ED}"},
    {"ExchFileNumModule", "{97BA61F0-F4F8-4548-B184-3D4CB16F9B8F}"},
    {"ExchFileNumDocument", "{232CB85F-FB86-4D70-A224-57BD8BAD865F}"},
    {"RoleChoiceObject", "{F33D6244-EF0C-45E2-9678-90B702FE97E5}"},
};

// Reads the unnamed value of a key. A missing value comes back as a marker text, so it cannot be
// confused with a value that is present but empty, and a failed comparison prints it.
std::string Default(TRegistry& ARegistry, const std::string& AKey) {
  std::optional<TRegValue> value = ARegistry.ReadValue(AKey, "");
  return value ? value->Text : "<none>";
}

// Throws when the library is absent, because a gtest ASSERT cannot be used in a function that
// returns a value; the exception fails the calling test instead.
TTypeLibrary PaymentLibrary() {
  std::optional<TTypeLibrary> library = ReadTypeLibrary(kPluginPath);
  if (!library) throw std::runtime_error("Payment.dll has no type library");
  return *library;
}

TEST(PaymentTypeLibrary, NamesTheLibraryItsImportAndAllClassesInOrder) {
  const TTypeLibrary library = PaymentLibrary();
  EXPECT_EQ(library.Name, "Payment");
  EXPECT_EQ(GUIDToString(library.LibID), "{7019FCD3-9C6D-47BB-91E2-3F67D862B89B}");
  EXPECT_EQ(library.MajorVersion, 1);
  EXPECT_EQ(library.MinorVersion, 0);
  EXPECT_EQ(library.Locale, 0x409u);
  EXPECT_EQ(library.HelpString, "Payment Library");

  // The import is the main client's library, which the framework carries.
  ASSERT_EQ(library.Imports.size(), 1u);
  std::optional<TTypeLibrary> host = ReadTypeLibrary(std::string(BIN_DIR) + "/ClientFw.bpl");
  ASSERT_TRUE(host);
  EXPECT_EQ(library.Imports[0].Name, "deskhost");
  EXPECT_EQ(library.Imports[0].LibID, host->LibID);
  EXPECT_EQ(GUIDToString(host->LibID), "{0D9DC269-3797-4586-9097-D2D086BA5FD8}");
  EXPECT_EQ(library.Imports[0].MajorVersion, 1);
  EXPECT_EQ(library.Imports[0].MinorVersion, 0);

  // One letter for each entry of names below, in the same order, giving the expected default
  // interface. The letter decides and not the name: PayCashEditor, at index 9, has 'D' and so must
  // default to IClientDocument, and RoleChoiceObject, at index 48, has 'P' for IProcessor.
  const std::string kinds = "MDRDDMDRDDDMRDMRDMRMMDMMMRMRDMMDMMDMDRDMRPMDDMDRP";
  const char* names[] = {"BankOperModule",         "BankOperDocument",
                         "BankOperReference",      "BankPayOrderInDoc",
                         "BankPayOrderOutDoc",     "ExtStatusModule",
                         "ExtStatusDocument",      "ExtStatusReference",
                         "OutPayOrderDoc",         "PayCashEditor",
                         "PayDocAuthorDocument",   "PayDocAuthorModule",
                         "PayDocAuthorReference",  "PayGroundDocument",
                         "PayGroundModule",        "PayGroundReference",
                         "PayTypeDocument",        "PayTypeModule",
                         "PayTypeReference",       "PayOrderLinker",
                         "PayOrderModule",         "PayRollDoc",
                         "PayRollModule",          "PayRollGenModule",
                         "PayRollGenReference",    "PaymentIndexReference",
                         "PayIndexModule",         "PayIndexReference",
                         "PayIndexDocument",       "FinalizeConfirmObject",
                         "PayOrderExchModule",     "PayOrderLineDocument",
                         "UFKExchangeModule",      "RegRegisterModule",
                         "RegRegisterDocument",    "ExchFileNumModule",
                         "ExchFileNumDocument",    "PayOrderReference",
                         "ClctOfPaymentDocument",  "ImportCreditModule",
                         "BankOperMultiReference", "PayorderSpawnProcessor",
                         "SubPayOrderModule",      "SubPayOrderDoc",
                         "InPayOrderLineDocument", "ExplainReqModule",
                         "ExplainReqDocument",     "ExplainReqReference",
                         "RoleChoiceObject"};
  const std::map<char, IID> kindIID = {{'M', deskhost::IClientModule::kIID},
                                       {'D', deskhost::IClientDocument::kIID},
                                       {'R', deskhost::IClientReference::kIID},
                                       {'P', deskhost::IProcessor::kIID}};
  // This has to stop the test on a mismatch: the loop runs over library.Classes but indexes names
  // and kinds, which hold 49 entries each, so a longer library would read past their ends.
  ASSERT_EQ(library.Classes.size(), 49u);
  std::set<std::string> identifiers;
  for (size_t i = 0; i < library.Classes.size(); ++i) {
    const TTypeLibClass& item = library.Classes[i];
    EXPECT_EQ(item.Name, names[i]);
    EXPECT_TRUE(item.Creatable) << item.Name;
    EXPECT_EQ(item.DefaultInterface, kindIID.at(kinds[i])) << item.Name;
    // Equality with the compiled-in identifier is not enough. The interface must also be declared
    // in the type library that the host file carries, or the import would not resolve it.
    bool known = false;
    for (const TTypeLibInterface& intf : host->Interfaces)
      known = known || intf.InterfaceID == item.DefaultInterface;
    EXPECT_TRUE(known) << item.Name << ": its interface is not the main client's";
    // The set drops duplicates, so two classes sharing an identifier would leave fewer than 49
    // entries after the loop.
    identifiers.insert(GUIDToString(item.ClassID));
    if (kImplemented.count(item.Name)) {
      EXPECT_EQ(GUIDToString(item.ClassID), kImplemented.at(item.Name));
    }
  }
  EXPECT_EQ(identifiers.size(), 49u) << "class identifiers repeat";
}

// gtest builds a new fixture for each test, so each one gets its own Sandbox, which outlives the
// test body.
class PaymentServerTest : public ::testing::Test {
 protected:
  testing_support::TSandbox Sandbox;
};

TEST_F(PaymentServerTest, RegistrationWritesTheSixClassesAndUnregistrationRemovesExactlyThat) {
  TRegistry registry(THive::CurrentUser);
  // Keys of others, one of them a programmatic identifier of this library's
  // name that now belongs to another class: unregistration leaves them.
  registry.WriteValue("Software\\Classes\\Other.Thing\\CLSID", "",
                      {TRegDataType::String, 0, "{11111111-2222-3333-4444-555555555555}", {}});
  registry.WriteValue("Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}", "",
                      {TRegDataType::String, 0, "Other", {}});
  registry.WriteValue("Software\\Classes\\TypeLib\\{11111111-2222-3333-4444-555555555556}\\1.0", "",
                      {TRegDataType::String, 0, "Other Library", {}});
  // Taken after the foreign keys are written and before registration, so the comparison at the end
  // covers those keys as well as anything registration adds.
  const std::vector<std::string> before = Dump(registry);

  ASSERT_EQ(Export<TDllRegisterServer>("DllRegisterServer")(), S_OK);
  // The registered path is expected in resolved form, absolute and without symbolic links,
  // whatever form kPluginPath has.
  const std::string path = std::filesystem::canonical(kPluginPath).string();
  const std::string classes = "Software\\Classes\\";
  for (const auto& [name, clsid] : kImplemented) {
    const std::string key = classes + "CLSID\\" + clsid;
    EXPECT_EQ(Default(registry, key), name + " Object");
    EXPECT_EQ(Default(registry, key + "\\InprocServer32"), path);
    EXPECT_EQ(Default(registry, key + "\\ProgID"), "Payment." + name);
    EXPECT_EQ(Default(registry, key + "\\TypeLib"), "{7019FCD3-9C6D-47BB-91E2-3F67D862B89B}");
    // In COM a missing ThreadingModel means that the class lives in the process's main
    // single-threaded apartment, so the absence of the value is itself part of the registration.
    EXPECT_FALSE(registry.ValueExists(key + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ(Default(registry, classes + "Payment." + name + "\\CLSID"), clsid);
  }
  const std::string typeLib = classes + "TypeLib\\{7019FCD3-9C6D-47BB-91E2-3F67D862B89B}\\1.0";
  EXPECT_EQ(Default(registry, typeLib), "Payment Library");
  // The locale key is hexadecimal text without a prefix: the library's locale 0x409 becomes "409".
  EXPECT_EQ(Default(registry, typeLib + "\\409\\win32"), path);
  // The declared-only classes are not registered.
  EXPECT_FALSE(registry.KeyExists(classes + "Payment.BankOperModule"));
  EXPECT_FALSE(registry.KeyExists(classes + "CLSID\\{39340AFD-1C4E-49B4-84FF-EACD4504DDB5}"));

  ASSERT_EQ(Export<TDllRegisterServer>("DllUnregisterServer")(), S_OK);
  // Comparing whole dumps catches both kinds of mistake: a key left behind, and a foreign key
  // removed along with the library's own.
  EXPECT_EQ(Dump(registry), before);
}

TEST_F(PaymentServerTest, TheExportsMakeTheSixClassesAndRefuseTheOthers) {
  auto getClassObject = Export<TDllGetClassObject>("DllGetClassObject");
  auto canUnloadNow = Export<TDllCanUnloadNow>("DllCanUnloadNow");
  // The starting point must be idle, otherwise the S_FALSE expected below could come from
  // something already alive and not from the object just made.
  ASSERT_EQ(canUnloadNow(), S_OK);
  // Walks all the declared classes, so each is either made or refused. The smart pointers are
  // local to one pass and release their objects before the next, which the idle check after the
  // loop depends on.
  for (const TTypeLibClass& item : PaymentLibrary().Classes) {
    TComPtr<IClassFactory> factory;
    const HRESULT result = getClassObject(item.ClassID, IClassFactory::kIID, factory.OutVoid());
    if (!kImplemented.count(item.Name)) {
      EXPECT_EQ(result, CLASS_E_CLASSNOTAVAILABLE) << item.Name;
      // A refused request must also leave the out pointer null, since a caller's smart pointer
      // would otherwise release something it never received.
      EXPECT_FALSE(factory) << item.Name;
      continue;
    }
    ASSERT_EQ(result, S_OK) << item.Name;
    TComPtr<deskhost::IClientObject> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, deskhost::IClientObject::kIID, object.OutVoid()),
              S_OK)
        << item.Name;
    // The factory is held here too, but the end of this test shows that a held factory alone does
    // not keep the plug-in busy, so S_FALSE speaks for the object.
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "an object of " << item.Name << " is alive";
    // The object answers its default interface and IDispatch with one identity.
    TComPtr<IUnknown> kind;
    ASSERT_EQ(object->QueryInterface(item.DefaultInterface, kind.OutVoid()), S_OK) << item.Name;
    // COM promises one IUnknown pointer per object, whichever interface is asked. Pointers to two
    // other interfaces of the same object may differ, so only the IUnknown pointers are compared.
    TComPtr<IUnknown> identity1 = object.Query<IUnknown>(), identity2 = kind.Query<IUnknown>();
    EXPECT_EQ(identity1.Get(), identity2.Get()) << item.Name;
    EXPECT_TRUE(object.Query<IDispatch>()) << item.Name;
    // The first object is still alive when the second is made, so different addresses prove
    // different objects; a freed address could have been reused.
    TComPtr<deskhost::IClientObject> second;
    EXPECT_EQ(factory->CreateInstance(nullptr, deskhost::IClientObject::kIID, second.OutVoid()),
              S_OK);
    EXPECT_NE(second.Get(), object.Get()) << "a new object for every request";
    TComPtr<IUnknown> aggregated;
    // A non-null outer object asks for aggregation. The request is for IUnknown, the one interface
    // COM allows in that case, so the refusal can only concern aggregation itself.
    EXPECT_EQ(factory->CreateInstance(identity1.Get(), IUnknown::kIID, aggregated.OutVoid()),
              CLASS_E_NOAGGREGATION);
  }
  EXPECT_EQ(canUnloadNow(), S_OK);

  TComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(MakeGUID("{71589B29-CF26-45F9-971E-59177BE1DA97}"), IClassFactory::kIID,
                           factory.OutVoid()),
            S_OK);
  // The lock alone must keep the plug-in loaded. After LockServer(0) the answer is S_OK although
  // factory still holds its reference, so clients that keep only a factory must lock the server.
  factory->LockServer(1);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(PaymentServerTest, ClassesAreFoundByProgrammaticIdentifierOnlyOnceRegistered) {
  // Shows that the lookup goes through the registry: the class exists in the plug-in, yet its name
  // is unknown until DllRegisterServer has run.
  EXPECT_THROW(CreateObjectByProgID("Payment.ExtStatusModule"), EClientError);
  ASSERT_EQ(Export<TDllRegisterServer>("DllRegisterServer")(), S_OK);
  TComPtr<deskhost::IClientObject> object = CreateObjectByProgID("Payment.ExtStatusModule");
  EXPECT_TRUE(object.Query<deskhost::IClientModule>());
  try {
    // BankOperModule is declared in the type library but never registered, so its name stays
    // unknown even after registration. The failure after the call is needed because a call that
    // did not throw would otherwise pass unnoticed.
    CreateObjectByProgID("Payment.BankOperModule");
    ADD_FAILURE() << "a declared-only class was made";
  } catch (const EClientError& E) {
    EXPECT_STREQ(E.what(), "Класс \"Payment.BankOperModule\" не зарегистрирован");
  }
}

}  // namespace
