// In-process class activation against the test component library
// (tests/platform/component), registered from its file, from copies in a
// folder, and by a relative path.
#include "wire/KsComObj.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Exceptions.h"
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

}  // namespace
