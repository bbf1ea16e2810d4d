// In-process class activation against the test component library
// (tests/platform/component), registered from its file, from copies in a
// folder, and by a relative path; and classes found through the registry
// store, where a library's registration writes them.
#include "wire/KsComObj.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ComRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"
#include "support/Sandbox.h"
#include "tests/platform/component/TestComponent.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// The test component's type library has to list this class, so that the lookup finds a library and
// the failure comes from the creation itself.
constexpr CLSID kDeclaredOnly = MakeGUID("{11111111-2222-3333-4444-555555555555}");

// The test component copied into the folder under the name.
std::string CopyComponent(const fs::path& AFolder, const std::string& AName) {
  // Creates missing parents too and accepts an existing folder, so one call can target the mask
  // folder and another a sub-folder of it.
  fs::create_directories(AFolder);
  fs::copy_file(TEST_COMPONENT_PATH, AFolder / AName, fs::copy_options::overwrite_existing);
  return (AFolder / AName).string();
}

// Changes the current folder until the end of the scope.
struct TCurrentFolder {
  // The old folder is saved in the initialiser list, before the change. The current folder belongs
  // to the whole process, so the destructor must put it back even when an assertion leaves the
  // scope early.
  explicit TCurrentFolder(const fs::path& AFolder) : FSaved(fs::current_path()) {
    fs::current_path(AFolder);
  }
  ~TCurrentFolder() { fs::current_path(FSaved); }
  fs::path FSaved;
};

// "(none)" stands for a class without a library, so a failed comparison shows that instead of an
// empty path.
std::string Library(const CLSID& AClass) {
  std::string path;
  return LibraryOfClass(AClass, path) ? path : "(none)";
}

TEST(KsComObj, ClassesAreFoundByNameInAnyCaseAndCreatedFromTheirLibrary) {
  RegisterLibraryClasses(TEST_COMPONENT_PATH);
  for (const char* name : {"TestLib.TestEcho", "testlib.testecho", "TESTLIB.TESTECHO"})
    EXPECT_EQ(ClassIDByName(name), CLSID_TestEcho) << name;
  // The registered path comes back in normal form, so the expected one is normalised before the
  // comparison.
  EXPECT_EQ(Library(CLSID_TestEcho), fs::path(TEST_COMPONENT_PATH).lexically_normal().string());

  const TComPtr<ITestEcho> echo = CreateClassObjectByName("testLib.TestEcho").Query<ITestEcho>();
  ASSERT_TRUE(echo);
  TBstr in("Привет"), out;
  ASSERT_EQ(echo->Echo(in.Get(), out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "echo: Привет");
}

TEST(KsComObj, FailuresCarryTheirMessagesAndTheLibraryAndClassOfACreation) {
  RegisterLibraryClasses(TEST_COMPONENT_PATH);
  // The path is read back from the registration because the creation error quotes the library as
  // it was recorded.
  const std::string path = Library(CLSID_TestEcho);
  try {
    ClassIDByName("TestLib.Missing");
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "Класс TestLib.Missing не зарегистрирован.");
    EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
  }
  // No library names this class, so the creation already fails at the lookup. With no class name
  // at hand, the message shows the identifier in braces.
  const CLSID unknown = MakeGUID("{0A0B0C0D-1111-2222-3333-444455556666}");
  try {
    CreateClassObject(unknown);
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "Класс {0A0B0C0D-1111-2222-3333-444455556666} не зарегистрирован.");
  }
  // Named in the type library, refused by the library's DllGetClassObject.
  try {
    CreateClassObject(kDeclaredOnly);
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message,
              "Не найдена подходящая class factory. Возможно, класс неправильно "
              "зарегистрирован\r\rОшибка при создании COM-объекта:\rБиблиотека: " +
                  path + "\rКласс: {11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(e.ErrorCode, CLASS_E_CLASSNOTAVAILABLE);
  }
}

TEST(KsComObj, FilesWithoutATypeLibraryAreRefused) {
  testing_support::TSandbox sandbox;
  const fs::path text = sandbox.Root / "notes.ocx";
  std::ofstream(text) << "not a library";
  // A file that is no library and a file that does not exist must fail alike: the same code, with
  // the path somewhere in the message.
  for (const std::string& file : {text.string(), (sandbox.Root / "missing.ocx").string()}) {
    try {
      RegisterLibraryClasses(file);
      ADD_FAILURE() << file;
    } catch (const EOleException& e) {
      EXPECT_EQ(e.ErrorCode, TYPE_E_CANTLOADLIBRARY);
      EXPECT_NE(e.Message.find(file), std::string::npos) << e.Message;
    }
  }
}

TEST(KsComObj, FolderMasksRegisterEveryMatchingFileAndTheLaterOneReplaces) {
  testing_support::TSandbox sandbox;
  const fs::path folder = sandbox.Root / "client";
  CopyComponent(folder, "A.ocx");
  // The upper-case extension must still match "*.ocx", while "c.dll" must not. The class then
  // points at this copy, because it is registered after "A.ocx".
  const std::string last = CopyComponent(folder, "b.OCX");
  CopyComponent(folder, "c.dll");
  fs::create_directories(folder / "d.ocx");  // a folder never counts
  const std::string sub = CopyComponent(folder / "plugins", "Plug.bpl");
  // The folder ends in two backslashes here. They must not show up in the recorded path, which is
  // compared with a plainly joined one.
  RegisterLibraryFolder(folder.string() + "\\\\", "*.ocx");
  EXPECT_EQ(Library(CLSID_TestEcho), last);  // "A.ocx" first, then "b.OCX"

  // The mask itself may lead into a sub-folder, with a backslash as separator, and its upper-case
  // "BPL" matches "Plug.bpl".
  RegisterLibraryFolder(folder.string(), "plugins\\*.BPL");
  EXPECT_EQ(Library(CLSID_TestEcho), sub);
  RegisterLibraryFolder((folder / "absent").string(), "*.ocx");  // nothing, no error
  EXPECT_EQ(Library(CLSID_TestEcho), sub);

  // An empty folder is the current one; relative paths are kept absolute.
  {
    TCurrentFolder current(folder);
    RegisterLibraryFolder("", "c.*");
    // The canonical form is expected because the current folder is reported with symbolic links
    // resolved, which the sandbox path may contain.
    EXPECT_EQ(Library(CLSID_TestEcho), (fs::canonical(folder) / "c.dll").string());
    RegisterLibraryClasses("plugins/Plug.bpl");
  }
  // Checked after the old current folder is back: a path kept relative would no longer lead to the
  // file, and the creation below would fail.
  EXPECT_EQ(Library(CLSID_TestEcho), (fs::canonical(folder) / "plugins/Plug.bpl").string());
  const TComPtr<ITestEcho> echo = CreateClassObject(CLSID_TestEcho).Query<ITestEcho>();
  EXPECT_TRUE(echo);

  // A broken file among the matches stops the registration with its error.
  std::ofstream(folder / "e.ocx") << "broken";
  EXPECT_THROW(RegisterLibraryFolder(folder.string(), "*.ocx"), EOleException);
  // The registrations outlive the test, so the class is pointed back at the built library instead
  // of a copy in the sandbox.
  RegisterLibraryClasses(TEST_COMPONENT_PATH);
}

TEST(KsComObj, ResultCodesBecomeTheObjectsDescriptionOrTheSystemText) {
  // S_FALSE is a success code, since only negative results are failures, so nothing is thrown and
  // no object is needed for a description.
  EXPECT_NO_THROW(OleCheck(S_FALSE, nullptr));
  try {
    OleCheck(E_INVALIDARG, nullptr);
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "The parameter is incorrect");
  }
  // A code the system has no text for falls back to its eight hexadecimal digits.
  EXPECT_EQ(OleErrorText(MakeHResult(0x80041234u)), "OLE error 80041234");

  RegisterLibraryClasses(TEST_COMPONENT_PATH);
  const TComPtr<ITestEcho> echo = CreateClassObject(CLSID_TestEcho).Query<ITestEcho>();
  TBstr reason("no session");
  try {
    // The failing call leaves its description with the object, and the second argument lets
    // OleCheck fetch it. Without the object the message could only be the general text for E_FAIL.
    OleCheck(echo->Fail(reason.Get()), echo.Get());
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "bridge refused: no session");
    EXPECT_EQ(e.ErrorCode, E_FAIL);
  }
}

// A private registry store (the sandbox's configuration folder) and a copy
// of the store-only component in a folder of its own.
class KsComObjStore : public ::testing::Test {
 protected:
  KsComObjStore()
      : FLibrary(fs::canonical(fs::path(CopyComponentFile(FSandbox.Root / "lib", "StoreLib.dll")))
                     .string()) {}

  static std::string CopyComponentFile(const fs::path& AFolder, const std::string& AName) {
    fs::create_directories(AFolder);
    fs::copy_file(STORE_COMPONENT_PATH, AFolder / AName);
    return (AFolder / AName).string();
  }
  // Registers the store component's served class as its own
  // DllRegisterServer would.
  void Register() {
    const std::optional<TTypeLibrary> library = ReadTypeLibrary(FLibrary);
    ASSERT_TRUE(library);
    RegisterServerClasses(*library, {CLSID_StoreEcho}, FLibrary);
  }
  // Makes the store name APath as the library of the class, as anyone who
  // may write the user's store could.
  static void Name(const std::string& APath) {
    TRegistry(THive::CurrentUser)
        .WriteValue(
            "Software\\Classes\\CLSID\\" + GUIDToString(CLSID_StoreEcho) + "\\InprocServer32", "",
            {TRegDataType::String, 0, APath, {}});
  }
  // The message of the EOleException that creating the class by name ends
  // with ("" when it is created); its code in ACode.
  static std::string CreationError(int& ACode) {
    try {
      const TComPtr<ITestEcho> echo =
          CreateClassObjectByName("StoreLib.StoreEcho").Query<ITestEcho>();
      EXPECT_TRUE(echo);
      return "";
    } catch (const EOleException& e) {
      ACode = e.ErrorCode;
      return e.Message;
    }
  }

  testing_support::TSandbox FSandbox;
  const std::string FLibrary;
};

TEST_F(KsComObjStore, ARegisteredClassIsFoundByNameAndCreatedFromTheLibraryTheStoreNames) {
  const std::string store = TRegistry::DatabasePath(THive::CurrentUser);
  try {
    ClassIDByName("StoreLib.StoreEcho");
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "Класс StoreLib.StoreEcho не зарегистрирован.");
    EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
  }
  EXPECT_FALSE(fs::exists(store)) << "a lookup made the store";

  Register();
  for (const char* name : {"StoreLib.StoreEcho", "storelib.storeecho", "STORELIB.STOREECHO"})
    EXPECT_EQ(ClassIDByName(name), CLSID_StoreEcho) << name;
  const TComPtr<ITestEcho> echo = CreateClassObjectByName("storeLib.StoreEcho").Query<ITestEcho>();
  ASSERT_TRUE(echo);
  TBstr in("из реестра"), out;
  ASSERT_EQ(echo->Echo(in.Get(), out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "echo: из реестра");

  // A class the process knows is created from the library of its tables,
  // whatever the store says of it.
  RegisterLibraryClasses(TEST_COMPONENT_PATH);
  TRegistry(THive::CurrentUser)
      .WriteValue("Software\\Classes\\CLSID\\" + GUIDToString(CLSID_TestEcho) + "\\InprocServer32",
                  "", {TRegDataType::String, 0, (FSandbox.Root / "missing.dll").string(), {}});
  EXPECT_TRUE(CreateClassObject(CLSID_TestEcho).Query<ITestEcho>());

  const std::optional<TTypeLibrary> library = ReadTypeLibrary(FLibrary);
  UnregisterServerClasses(*library, {CLSID_StoreEcho}, FLibrary);
  EXPECT_THROW(ClassIDByName("StoreLib.StoreEcho"), EOleException);
  try {
    CreateClassObject(CLSID_StoreEcho);
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message, "Класс " + GUIDToString(CLSID_StoreEcho) + " не зарегистрирован.");
  }
}

// What the store names is code the program would run: only a regular file
// by its one full path, with no link on the way, whose type library holds
// the class, is loaded.
TEST_F(KsComObjStore, ALibraryTheStoreNamesIsLoadedOnlyWhenItIsWhatItSeems) {
  const fs::path root = fs::canonical(FSandbox.Root);
  const fs::path lib = root / "lib";
  fs::create_symlink(lib / "StoreLib.dll", lib / "Link.dll");
  fs::create_directory_symlink(lib, root / "linked");
  std::ofstream(lib / "notes.dll") << "no library";
  fs::copy_file(TEST_COMPONENT_PATH, lib / "Other.dll");
  const struct {
    std::string Path;
    std::string Reason;
  } cases[] = {
      {"lib/StoreLib.dll", "the path \"lib/StoreLib.dll\" is not a full path"},
      {(lib / "../lib/StoreLib.dll").string(), "is not in its canonical form"},
      {lib.string() + "//StoreLib.dll", "is not in its canonical form"},
      {(lib / "Link.dll").string(),
       "\"" + (lib / "Link.dll").string() + "\" is not a regular file"},
      {(root / "linked/StoreLib.dll").string(),
       "\"" + (root / "linked").string() + "\" is not a real folder"},
      {(lib / "Gone.dll").string(), "\"" + (lib / "Gone.dll").string() + "\" cannot be found"},
      {lib.string(), "is not a regular file"},
      {(lib / "notes.dll").string(), "has no type library"},
      {(lib / "Other.dll").string(), "its type library TestLib has no such class"},
  };
  Register();
  TCurrentFolder current(root);  // where the relative path would lead
  for (const auto& c : cases) {
    Name(c.Path);
    int code = 0;
    const std::string message = CreationError(code);
    EXPECT_EQ(code, REGDB_E_CLASSNOTREG) << c.Path << ": " << message;
    EXPECT_EQ(message.rfind("The library registered for the class is not loaded: ", 0), 0u)
        << c.Path << ": " << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << c.Path << ": " << message;
    EXPECT_NE(message.find("\r\rОшибка при создании COM-объекта:\rБиблиотека: " + c.Path +
                           "\rКласс: " + GUIDToString(CLSID_StoreEcho)),
              std::string::npos)
        << message;
  }
  Name(FLibrary);
  int code = 0;
  EXPECT_EQ(CreationError(code), "");
}

}  // namespace
