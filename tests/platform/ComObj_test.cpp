// The component interface against a component library built apart from the
// program (tests/platform/component), loaded by path as the program loads the
// bridge and plug-ins.
#include "platform/ComObj.h"

#include <gtest/gtest.h>

#include "platform/ComVariant.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/TypeLib.h"
#include "tests/platform/component/TestComponent.h"

using namespace platform;

namespace {

TEST(ComGuid, BracedTextRoundTripsAndMalformedTextIsRefused) {
  GUID guid;
  ASSERT_TRUE(StringToGUID("{dd4edefa-9dff-4a53-993d-81df64c1eba9}", guid));
  EXPECT_EQ(GUIDToString(guid), "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
  // The first group is read as one number, while Data4 holds the last two groups byte by byte in
  // written order: 99 from "993D" comes first and A9, the final pair, last.
  EXPECT_EQ(guid.Data1, 0xDD4EDEFAu);
  EXPECT_EQ(guid.Data4[0], 0x99);
  EXPECT_EQ(guid.Data4[7], 0xA9);
  // Declaring it constexpr makes the compiler parse the text, so this checks that compile-time and
  // run-time parsing agree.
  constexpr GUID constant = MakeGUID("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
  EXPECT_EQ(constant, guid);
  // In order: empty, no braces, one digit short, a digit that is not hexadecimal, a blank in place
  // of a hyphen, and a character after the closing brace.
  for (const char* bad :
       {"", "DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9", "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA}",
        "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBAG}", "{DD4EDEFA 9DFF-4A53-993D-81DF64C1EBA9}",
        "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}x"})
    EXPECT_FALSE(StringToGUID(bad, guid)) << bad;
}

TEST(ComBstr, Utf8RoundTripsAndMalformedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string In, Back;
    // Counted in UTF-16 units, not in characters or bytes: six Cyrillic letters give 6, one
    // character outside the BMP gives 2.
    uint32_t Length;
  } cases[] = {
      {"", "", 0},
      {"plain", "plain", 5},
      {"Ошибка", "Ошибка", 6},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2},      // outside the BMP: a surrogate pair
      {"a\xC0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz", 4},  // overlong NUL
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // an encoded surrogate
      {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD", 3},                // cut short at the end
  };
  for (const Case& c : cases) {
    TBstr text(c.In);
    EXPECT_EQ(SysStringLen(text.Get()), c.Length) << c.In;
    EXPECT_EQ(text.Utf8(), c.Back) << c.In;
  }
  // A low surrogate with no high one before it is replaced by U+FFFD while its neighbours survive.
  // The array has no terminator, so the length passed is what ends the text.
  const char16_t lone[] = {u'a', 0xDC00, u'b'};
  EXPECT_EQ(Utf16ToUtf8(lone, 3),
            "a\xEF\xBF\xBD"
            "b");
  // COM treats a null BSTR as an empty string, so it must not be dereferenced.
  EXPECT_EQ(BstrToUtf8(nullptr), "");
}

TEST(ComVariant, ValuesAndArraysCrossBothWays) {
  // The dimensions run 0..2 and 1..2, so the second lower bound is not zero and has to survive the
  // trip. Elements (0, 2) and (2, 1) are never assigned, and (1, 2) holds a nested array.
  Variant grid = Variant::CreateArray({{0, 2}, {1, 2}});
  grid.PutElement(0, 1, "a;b");
  grid.PutElement(2, 2, int64_t(1) << 40);
  grid.PutElement(1, 1, Variant::Null());
  grid.PutElement(1, 2, Variant::ArrayOf({1, "x", true}));
  const Variant values[] = {Variant(),
                            Variant::Null(),
                            Variant(true),
                            Variant(-7),
                            Variant(int64_t(1) << 33),
                            Variant(4294967295u),
                            Variant(2.5),
                            Variant::FromCurrency(125000),
                            Variant::FromDateTime(45000.25),
                            Variant("Ошибка"),
                            grid};
  for (const Variant& value : values) {
    TVariantHolder com;
    VariantToCom(value, &com);
    const Variant back = VariantFromCom(com.Get());
    // The type is checked apart from the value, because a number that came back equal but in
    // another type would still have changed on the way.
    EXPECT_EQ(back.Type(), value.Type()) << value.TypeName();
    EXPECT_TRUE(back == value) << value.TypeName();
  }
}

TEST(ComVariant, ForeignElementTypesAndInterfaceReferences) {
  // The elements here are plain 32-bit integers stored side by side, not VARIANTs as in an array
  // of variants, so the conversion has to follow the element type. Three elements from zero give a
  // high bound of 2.
  SAFEARRAY* ints = SafeArrayCreateVector(VT_I4, 3);
  static_cast<int32_t*>(ints->pvData)[2] = 42;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = ints;
  const Variant array = VariantFromCom(v);
  EXPECT_EQ(array.ArrayHighBound(1), 2);
  EXPECT_EQ(array.GetElement(2).ToInt(), 42);
  // The variant owns the array, so clearing it frees ints too; destroying ints separately would
  // free it twice.
  VariantClear(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);

  VARIANT unsignedValue;
  VariantInit(&unsignedValue);
  unsignedValue.vt = VT_UI4;
  // Sets all 32 bits through the signed member of the union. Read as VT_UI4 they mean 4294967295,
  // and a conversion that ignored the type would give -1.
  unsignedValue.lVal = -1;
  EXPECT_EQ(VariantFromCom(unsignedValue).ToInt64(), 4294967295);

  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_UNKNOWN;
  // An interface pointer is not a value that Variant can carry, so the conversion throws and does
  // not yield an empty value.
  EXPECT_THROW(VariantFromCom(reference), EConvertError);
}

TEST(TypeLib, TextRoundTripsAndMalformedLinesAreNamed) {
  // One declaration per line, the library first. The locale is written in hexadecimal without a
  // prefix, so "409" parses to 0x409, and a coclass is creatable unless its line ends in
  // "noncreatable".
  const std::string text =
      "library Payment {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"Payment Library\"\n"
      "import deskhost {0D9DC269-3797-4586-9097-D2D086BA5FD8} 1.0\n"
      "interface IProcessor {4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7} dual\n"
      "coclass RoleChoiceObject {F33D6244-EF0C-45E2-9678-90B702FE97E5} "
      "{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}\n"
      "coclass Hidden {F33D6244-EF0C-45E2-9678-90B702FE97E6} "
      "{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7} noncreatable\n";
  const TTypeLibrary library = ParseTypeLibrary(text);
  EXPECT_EQ(library.Name, "Payment");
  EXPECT_EQ(library.Locale, 0x409u);
  EXPECT_EQ(library.HelpString, "Payment Library");
  ASSERT_EQ(library.Classes.size(), 2u);
  EXPECT_FALSE(library.Classes[1].Creatable);
  EXPECT_EQ(library.Interfaces[0].Kind, TTypeLibInterfaceKind::Dual);
  // Formatting must give back the very same text, including the line order and the final newline.
  EXPECT_EQ(FormatTypeLibrary(library), text);

  // In order: no library line, a class before the library, a second library line, a version that
  // is not a number, an unclosed quotation, and an unknown declaration.
  const char* bad[] = {
      "",
      "coclass A {F33D6244-EF0C-45E2-9678-90B702FE97E5} {4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}\n",
      "library L {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"x\"\nlibrary L2 "
      "{7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"x\"\n",
      "library L {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} one 409 \"x\"\n",
      "library L {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"open\n",
      "library L {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"x\"\nwhat is this\n",
  };
  for (const char* item : bad) EXPECT_THROW(ParseTypeLibrary(item), EConvertError) << item;
}

class ComponentTest : public ::testing::Test {
 protected:
  // The factory is released on return, so the caller's pointer is the only reference handed out.
  // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value; a
  // test should check the pointer before using it.
  static TComPtr<ITestEcho> Create() {
    void* library = LoadLibraryByPath(TEST_COMPONENT_PATH);
    auto get = reinterpret_cast<TDllGetClassObject>(LibrarySymbol(library, "DllGetClassObject"));
    EXPECT_NE(get, nullptr);
    TComPtr<IClassFactory> factory;
    EXPECT_EQ(get(CLSID_TestEcho, IClassFactory::kIID, factory.OutVoid()), S_OK);
    TComPtr<ITestEcho> echo;
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestEcho::kIID, echo.OutVoid()), S_OK);
    return echo;
  }
};

TEST_F(ComponentTest, TypeLibraryIsReadFromTheFileWithoutLoadingIt) {
  const auto library = ReadTypeLibrary(TEST_COMPONENT_PATH);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->Name, "TestLib");
  EXPECT_EQ(library->HelpString, "Test \"component\" library");
  EXPECT_EQ(library->MajorVersion, 1);
  EXPECT_EQ(library->MinorVersion, 2);
  ASSERT_EQ(library->Classes.size(), 2u);
  EXPECT_EQ(library->Classes[0].ClassID, CLSID_TestEcho);
  EXPECT_EQ(library->Classes[1].Name, "Declared");
  EXPECT_FALSE(ReadTypeLibrary("/proc/self/exe"));  // a file without one
  EXPECT_FALSE(ReadTypeLibrary("/nonexistent/lib.so"));
}

TEST_F(ComponentTest, CallsCarryStringsVariantsBlocksAndErrorTexts) {
  TComPtr<ITestEcho> echo = Create();
  ASSERT_TRUE(echo);
  // The callee allocates the result string and the TBstr behind out takes ownership of it.
  TBstr in("Привет"), out;
  ASSERT_EQ(echo->Echo(in.Get(), out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), "echo: Привет");

  TBstr reason("no session");
  EXPECT_EQ(echo->Fail(reason.Get()), E_FAIL);
  EXPECT_EQ(ComErrorDescription(echo.Get()), "bridge refused: no session");
  EXPECT_EQ(ComErrorDescription(echo.Get()), "");  // taken once

  TVariantHolder array, result;
  // Describe answers with an array of its own: the element count, then the first and last elements
  // as text, here 3, "first" and "last".
  VariantToCom(Variant::ArrayOf({"first", 2, "last"}), &array);
  ASSERT_EQ(echo->Describe(&array.Get(), &result.Get()), S_OK);
  const Variant described = VariantFromCom(result.Get());
  EXPECT_EQ(described.GetElement(0).ToInt64(), 3);
  EXPECT_EQ(described.GetElement(1).ToString(), "first");
  EXPECT_EQ(described.GetElement(2).ToString(), "last");

  const uint8_t bytes[] = {1, 2, 3};
  int32_t count = 0;
  uint8_t* block = nullptr;
  // The component allocates the block and the caller must free it with CoTaskMemFree, the
  // allocator both sides share across the library boundary.
  ASSERT_EQ(echo->Reverse(3, bytes, &count, &block), S_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(block[0], 3);
  CoTaskMemFree(block);
}

TEST_F(ComponentTest, UnknownClassesAndInterfacesAreRefusedAndTheLibraryUnloadsWhenIdle) {
  void* library = LoadLibraryByPath(TEST_COMPONENT_PATH);
  EXPECT_EQ(LoadLibraryByPath(TEST_COMPONENT_PATH), library);  // once per path
  auto get = reinterpret_cast<TDllGetClassObject>(LibrarySymbol(library, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<TDllCanUnloadNow>(LibrarySymbol(library, "DllCanUnloadNow"));
  TComPtr<IClassFactory> factory;
  EXPECT_EQ(get(MakeGUID("{11111111-2222-3333-4444-555555555555}"), IClassFactory::kIID,
                factory.OutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get(CLSID_TestEcho, IClassFactory::kIID, factory.OutVoid()), S_OK);
  // In this component a held factory already counts as use, so it reports busy before any object
  // has been made.
  EXPECT_EQ(canUnload(), S_FALSE);
  TComPtr<IDispatch> none;
  // The class exists but does not offer IDispatch, so creation fails with E_NOINTERFACE and the
  // out pointer stays null.
  EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::kIID, none.OutVoid()), E_NOINTERFACE);
  EXPECT_FALSE(none);
  {
    TComPtr<ITestEcho> echo = Create();
    TComPtr<IErrorSource> source = echo.Query<IErrorSource>();
    EXPECT_TRUE(source);
    EXPECT_TRUE(echo.Query<IUnknown>());
  }
  // The object made above is gone with its scope, so this drops the last reference. The idle
  // answer also needs earlier tests to have released theirs, as the library is loaded once per
  // path.
  factory.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_THROW(LoadLibraryByPath("libtest_component.so"), Exception);  // never by search path
}

}  // namespace
