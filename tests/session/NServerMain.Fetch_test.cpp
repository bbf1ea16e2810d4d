// The data fetch: the array text both ways, pages of a data provider of the
// reference server and its metadata over both transports (the metadata comes
// as an XML text over HTTP and as arrays over CORBA), and replies that break
// the format.
#include "session/NServerMain.h"

#include <gtest/gtest.h>

#include "platform/Variant.h"
#include "session/NServerMain.Fetch.h"
#include "support/AppServerRoot.h"
#include "support/ErrorOf.h"
#include "support/Sandbox.h"
#include "support/TestSession.h"

namespace {

using platform::Variant;
using testing_support::ErrorOf;

// The provider's data file: three fields, a header, a key for paging, rows
// with cells that need escaping.
const char kProvider[] =
    "# external statuses\n"
    "fields\tID:2:0:0\tNAME:0:100:0\tKIND:2:0:0\n"
    "header\tTOTAL:2:0:0\tTITLE:0:50:0\n"
    "params\tKIND:2:0:0\n"
    "key\tID\n"
    "version\t12.5\n"
    "headervalues\t4\tСтатусы\n"
    "row\t1\tПринят\t1\n"
    "row\t2\ta;b\t1\n"
    "row\t3\tc\\\\d\t2\n"
    "row\t4\tдве\\nстроки\t1\n"
    "deleted\t7\t9\n";

// Returns one column of a fetched array as text. Dimension 1 runs over the columns and dimension 2
// over the rows, so GetElement takes the column first. High bounds are inclusive: an array without
// rows has -1 there and gives an empty list.
std::vector<std::string> Column(const Variant& rows, int column) {
  std::vector<std::string> cells;
  for (int32_t row = 0; row <= rows.ArrayHighBound(2); ++row)
    cells.push_back(rows.GetElement(column, row).ToString());
  return cells;
}

// Cells are joined by semicolons with no terminator at the end. A backslash goes before each
// semicolon, backslash or line feed that belongs to a cell, and a null becomes an empty cell,
// hence the closing semicolon after 5. The word for an empty array keeps it apart from an array
// with one empty cell.
TEST(ArrayText, EncodeEscapesAndMarksEmptyArrays) {
  EXPECT_EQ(EncodeArrayText(Variant()), "emptyArray");
  EXPECT_EQ(EncodeArrayText(Variant::Null()), "emptyArray");
  EXPECT_EQ(EncodeArrayText(Variant::CreateArray({{0, -1}})), "emptyArray");
  EXPECT_EQ(EncodeArrayText(Variant::ArrayOf({"a;b", "c\\d"})), "a\\;b;c\\\\d");
  EXPECT_EQ(EncodeArrayText(Variant::ArrayOf({"x\ny", 5, Variant::Null()})), "x\\\ny;5;");
  EXPECT_EQ(EncodeArrayText(Variant("single")), "single");
}

TEST(ArrayText, DecodeReadsCellsAndRows) {
  // The arguments after the text are the number of columns, the number of rows and whether to
  // return a single row as a one-dimensional array. A cell counts only once a semicolon or a line
  // end closes it.
  const Variant one = DecodeArrayText("x;y", 2, 0, true);
  EXPECT_EQ(one, Variant::ArrayOf({"x", ""}));  // the unterminated y is dropped
  const Variant rows = DecodeArrayText("a;b\\;c;d\r\ne;f;g\\\\\r\n", 3, 2, false);
  EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"b;c", "f"}));
  EXPECT_EQ(Column(rows, 2), (std::vector<std::string>{"d", "g\\"}));
  // EncodeArrayText writes no line end, so one is added here; without it the last cell would be
  // dropped like the y above.
  EXPECT_EQ(DecodeArrayText(EncodeArrayText(Variant::ArrayOf({"1", "2;3"})) + "\n", 2, 0, true),
            Variant::ArrayOf({"1", "2;3"}));
  // Three cells do not fit into 2 columns by 1 row, and the surplus is an error, not silently cut
  // off.
  EXPECT_THROW(DecodeArrayText("a;b;c\n", 2, 1, false), platform::EVariantBoundsError);
}

// A version is held as an integer of ten-thousandths: 12.5 * 10000 = 125000. Trailing zeros are
// left out of the text, and so is the point when no decimals remain.
TEST(DataVersion, FixedPointWithFourDecimals) {
  EXPECT_EQ(FormatDataVersion(125000), "12.5");
  EXPECT_EQ(FormatDataVersion(-30000), "-3");
  EXPECT_EQ(ParseDataVersion("12.5"), 125000);
  // 0.00019 * 10000 = 1.9 gives 1: digits beyond the fourth decimal are cut off, not rounded.
  EXPECT_EQ(ParseDataVersion("0.00019"), 1);
  EXPECT_THROW(ParseDataVersion("1,5"), platform::EConvertError);
}

// A session of "nobody" over the transport of the test's mode.
class FetchTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of the statement, so the provider's data is on disk
    // before the session sends its first request.
    std::ofstream(FSandbox.Root / "server/data/ExtStatus.txt", std::ios::binary) << kProvider;
    FSession.Init(FWorld.ClientIni().get());
    FSession.OpenNoBody();
  }
  void TearDown() override { FSession.Done(); }

  testing_support::TSandbox FSandbox;
  // Needs the sandbox's folder, so it follows FSandbox; FSession comes last and is destroyed while
  // the server's world still exists.
  testing_support::TAppServerRoot FWorld{FSandbox.Root / "server", "", GetParam()};
  TNServer FSession;
};

INSTANTIATE_TEST_SUITE_P(Transports, FetchTest,
                         ::testing::ValuesIn(testing_support::kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(FetchTest, PagesOfAProviderWithEscapedCells) {
  Variant header, deleted, key;
  bool finished = true;
  int64_t version = 0;
  int32_t count = 0;
  std::vector<std::string> ids, names;
  // The first page is fetched whatever finished holds. The limit of 5 pages ends the test if the
  // server never reports the end.
  for (int page = 0; page < 5 && (page == 0 || !finished); ++page) {
    // The first call passes no key. Each later one names ID as the key field and gives the last ID
    // received, so the page starts after that row. With 4 rows and a page size of 3, the first
    // page brings IDs 1 to 3 and the second, with key 3, brings 4.
    const Variant rows = FSession.Fetch(
        "EXTSTATUS", Variant(), Variant(), Variant::ArrayOf({"ID", "NAME"}),
        key.IsEmpty() ? Variant() : Variant::ArrayOf({"ID"}), key, 3,
        Variant::ArrayOf({"TITLE", "TOTAL"}), header, finished, version, count, deleted);
    // Two fields were asked for, so the highest column index is 1.
    ASSERT_EQ(rows.ArrayHighBound(1), 1);
    for (const std::string& id : Column(rows, 0)) ids.push_back(id);
    for (const std::string& name : Column(rows, 1)) names.push_back(name);
    key = Variant::ArrayOf({ids.back()});
    // The values follow the order of the request, TITLE before TOTAL, although the data file has
    // TOTAL first.
    EXPECT_EQ(header, Variant::ArrayOf({"Статусы", "4"}));
    EXPECT_EQ(deleted, Variant::ArrayOf({"7", "9"}));
    // The count is that of all matching rows and stays 4 on both pages, though they hold 3 rows
    // and 1.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(version, 125000);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));
  // The data file has its own escapes, a doubled backslash and \n, which the server resolves. The
  // semicolon and the line feed then have to survive the array text on the way here.
  EXPECT_EQ(names, (std::vector<std::string>{"Принят", "a;b", "c\\d", "две\nстроки"}));
  const auto log = FWorld.Server->Log();
  ASSERT_EQ(log.size(), 4u);  // check, login and two pages
}

TEST_P(FetchTest, ParametersSelectRowsAndMetadataDescribesTheProvider) {
  Variant header, deleted;
  bool finished = false;
  int64_t version = 0;
  int32_t count = 0;
  // The provider is named in lower case on purpose: the name is matched without regard to case.
  // KIND = 2 selects only the third row, and a page size of 0 sets no limit, so the fetch is
  // finished at once.
  const Variant rows =
      FSession.Fetch("extstatus", Variant::ArrayOf({"KIND"}), Variant::ArrayOf({"2"}), Variant(),
                     Variant(), Variant(), 0, Variant(), header, finished, version, count, deleted);
  EXPECT_TRUE(finished);
  EXPECT_EQ(count, 1);
  // No field list was given, so all fields come in the order of the file and column 1 is NAME.
  EXPECT_EQ(Column(rows, 1), std::vector<std::string>{"c\\d"});
  EXPECT_EQ(header.ArrayHighBound(1), -1);  // no HEADER block: no elements

  const TNServerMetadata meta = FSession.GetMetadata("EXTSTATUS");
  // The file gives each field as name, type, size and precision: NAME:0:100:0 becomes a dtString
  // of size 100, and type 2 becomes dtLong.
  EXPECT_EQ(meta.Fields,
            (std::vector<TNServerFieldDef>{
                {"ID", dtLong, 0, 0}, {"NAME", dtString, 100, 0}, {"KIND", dtLong, 0, 0}}));
  EXPECT_EQ(meta.Header.size(), 2u);
  EXPECT_EQ(meta.Params, (std::vector<TNServerFieldDef>{{"KIND", dtLong, 0, 0}}));
  // Taken before the failing fetch below, which could add a line of its own to the log.
  const auto asked = FWorld.Server->Log().back();
  EXPECT_EQ(asked.at("op"), "get_metadata");
  EXPECT_EQ(asked.at("path"), GetParam() == "HTTP" ? "/app" : "corba/DataSetProvider");
  const int64_t id = FSession.SessionID();
  // Over CORBA the session number travels as 32 bits, so the expected text is made from the number
  // cut to that width.
  EXPECT_EQ(asked.at("sessionid"),
            std::to_string(GetParam() == "HTTP" ? id : static_cast<int32_t>(id)));
  EXPECT_NE(ErrorOf([&] {
              FSession.Fetch("NOSUCH", Variant(), Variant(), Variant(), Variant(), Variant(), 0,
                             Variant(), header, finished, version, count, deleted);
            }),
            "");
}

// A transport that answers every request with one canned reply, and the
// metadata as arrays (as the CORBA bridge gives it).
class TCannedConnection : public INServerConnection {
 public:
  std::string Reply;
  // The mode says HTTP although GetMetadata returns arrays, so the session has to tell the form of
  // the metadata from the value itself.
  std::string GetConnectionMode() override { return "HTTP"; }
  void Connect(const std::string&, bool) override {}
  void Disconnect() override {}
  void SetSessionID(int64_t) override {}
  void PrepareLogout() override {}
  std::string ProcessJob(const std::string&, bool) override { return Reply; }
  int32_t StartJob(const std::string&) override { return 0; }
  bool CancelJob(int32_t) override { return false; }
  Variant GetJobStatus(int32_t) override { return Variant(); }
  std::string FetchJob(int32_t) override { return Reply; }
  Variant GetMetadata(const std::string&) override {
    // A group consists of four parallel arrays: types, names, sizes and precisions. Index 0 reads
    // across them as type 3, SUM, 18, 2, and index 1 as type 0, N, 10, 0.
    const Variant group =
        Variant::ArrayOf({Variant::ArrayOf({3, 0}), Variant::ArrayOf({"SUM", "N"}),
                          Variant::ArrayOf({18, 10}), Variant::ArrayOf({2, 0})});
    // A group without fields still has its four arrays, each with the bounds 0 to -1.
    const Variant none =
        Variant::ArrayOf({Variant::CreateArray({{0, -1}}), Variant::CreateArray({{0, -1}}),
                          Variant::CreateArray({{0, -1}}), Variant::CreateArray({{0, -1}})});
    return Variant::ArrayOf({group, none, none});
  }
};

TEST(FetchReplies, BrokenRepliesFailAndArrayMetadataReads) {
  testing_support::TTestSession session;
  auto connection = std::make_shared<TCannedConnection>();
  session.Attach(connection);
  Variant header, deleted;
  bool finished = false;
  int64_t version = 0;
  int32_t count = 0;
  const auto fetch = [&] {
    session.Fetch("P", Variant(), Variant(), Variant(), Variant(), Variant(), 0, Variant(), header,
                  finished, version, count, deleted);
  };
  // The start of a reply that promises one cell, 1 field by 1 row. It is left open after
  // deletedCount so that each case can add the remaining attributes and the body.
  const std::string counts =
      R"(<R recordCount="1" fieldCount="1" rowCount="1" headerCount="0" deletedCount="0" )";
  // The broken replies, in order: counters missing, a CDATA section that is never closed, two
  // cells where one was promised, and two whose counters exceed the data. The expected texts are
  // compared in full, so a changed message breaks the test.
  struct {
    std::string reply;
    const char* error;
  } cases[] = {
      {R"(<R recordCount="1" fieldCount="1"/>)", "XMLPr.ExtractVal:\rXML format error!"},
      {counts + R"(dataVersion="1" finished="1"><RESULT><![CDATA[a]]></R>)", "Invalid XML format"},
      {counts + "dataVersion=\"1\" finished=\"1\"><RESULT><![CDATA[a;b\n]]></RESULT></R>",
       "Variant or safe array index out of bounds"},
      // Counts are believed only as far as the blocks hold cells.
      {R"(<R recordCount="1" fieldCount="100000" rowCount="100000" headerCount="0" )"
       R"(deletedCount="0" dataVersion="1" finished="1"><RESULT><![CDATA[a;b)"
       "\n]]></RESULT></R>",
       "Ответ сервера приложений не соответствует своим счётчикам: заявлено ячеек 10000000000, "
       "а в данных их 2."},
      {R"(<R recordCount="1" fieldCount="0" rowCount="0" headerCount="2000000000" )"
       R"(deletedCount="0" dataVersion="1" finished="1"></R>)",
       "Ответ сервера приложений не соответствует своим счётчикам: заявлено ячеек 2000000000, "
       "а в данных их 0."},
  };
  for (const auto& c : cases) {
    connection->Reply = c.reply;
    EXPECT_EQ(ErrorOf(fetch), c.error) << c.reply;
  }
  // A sound reply after the broken ones shows that a failed fetch does not spoil the session. It
  // is called without ErrorOf, so an exception here fails the test.
  connection->Reply =
      counts + "dataVersion=\"0.5\" finished=\"0\"><RESULT><![CDATA[v\n]]></RESULT></R>";
  fetch();
  EXPECT_FALSE(finished);
  // 0.5 * 10000 = 5000, in the ten-thousandths used for versions.
  EXPECT_EQ(version, 5000);
  // A deletedCount of 0 gives an empty array, not an empty Variant.
  EXPECT_EQ(deleted.ArrayHighBound(1), -1);

  const TNServerMetadata meta = session.GetMetadata("P");
  // The parallel arrays come back as one definition per field: type 3 reads as dtCurrency with
  // size 18 and precision 2, type 0 as dtString.
  EXPECT_EQ(meta.Fields,
            (std::vector<TNServerFieldDef>{{"SUM", dtCurrency, 18, 2}, {"N", dtString, 10, 0}}));
  EXPECT_TRUE(meta.Header.empty());
}

}  // namespace
