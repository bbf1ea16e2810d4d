// Data stores over the client's session with the reference application
// server: pages, parameters, field types, failures; data sets sorting,
// filtering and making display texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/FwSession.h"
#include "support/AppServerRoot.h"
#include "support/Sandbox.h"

namespace {

// Construction and teardown follow an order. The table file must be on disk and the server running
// before the session opens, because the session needs the server's address. At the end the
// destructor body closes the session while the server still runs. The members then go in reverse
// order, so the server is gone before its directory.
class FwDataTest : public ::testing::Test {
 protected:
  FwDataTest() {
    std::filesystem::create_directories(Sandbox.Root / "server/data");
    // The rows stand out of ID order (5, 1, 4, 2, 3), so a test can tell the file's order from a
    // sorted one. ID 2 has a time of day, ID 3 has neither date nor name, and the name of ID 4
    // holds a semicolon. The tests below count on these values.
    std::ofstream(Sandbox.Root / "server/data/COUNTERS.txt")
        << "fields\tID:2:0:0\tDAY:1:0:0\tKIND:2:0:0\tNAME:0:50:0\nkey\tID\n"
           "row\t5\t2024-03-02\t2\tпятый\nrow\t1\t2024-03-01\t1\tпервый\n"
           "row\t4\t2024-03-01\t2\tчетвёртый; с точкой с запятой\n"
           "row\t2\t2024-03-02T10:30:00.000\t1\tвторой\nrow\t3\t\t1\t\n";
    Server = std::make_unique<testing_support::TAppServerRoot>(Sandbox.Root / "server",
                                                               "[server]\ndata=data\n");
    OpenClientSession({"", Server->Server->Url()}, "nobody", "");
  }
  ~FwDataTest() override { CloseClientSession(); }

  size_t Fetches() const {
    size_t count = 0;
    // The log grows over the whole test, so callers compare the count before and after a fetch.
    // The key is looked up before at(), which would throw for a request that names no provider.
    for (const auto& request : Server->Server->Log())
      if (request.count("providerName") && request.at("providerName") == "COUNTERS") ++count;
    return count;
  }

  testing_support::TSandbox Sandbox;
  std::unique_ptr<testing_support::TAppServerRoot> Server;
};

TEST_F(FwDataTest, AStoreReadsEveryPageAndTheFieldsTypes) {
  for (int32_t packet : {-1, 2, 1, 10}) {
    TNDataStore store("COUNTERS");
    store.SetPacketSize(packet);
    store.SetIndexFieldNames("ID");
    const size_t before = Fetches();
    store.Refetch();
    ASSERT_EQ(store.RowCount(), 5u) << packet;
    // Five rows in packets of 2 come as 2 + 2 + 1, three requests; packets of 1 take five. A
    // packet of 10 and the packet -1 bring all rows in one.
    const size_t pages = packet == 1 ? 5 : packet == 2 ? 3 : 1;
    EXPECT_EQ(Fetches() - before, pages) << packet;
    EXPECT_EQ(store.Fields()[1].DataType, TNFieldType::DateTime);
    // The index field does not sort the rows: the first is still ID 5, as in the file.
    EXPECT_EQ(store.Value(0, 0).AsInt64(), 5);
    // A value at midnight shows the date alone; the row with 10:30 also shows its time.
    EXPECT_EQ(store.Value(0, 1).AsString(), "02.03.2024");
    EXPECT_EQ(store.Value(3, 1).AsString(), "02.03.2024 10:30:00");
    EXPECT_TRUE(store.Value(4, 1).IsNull());
    EXPECT_EQ(store.Value(2, 3).AsString(), "четвёртый; с точкой с запятой");
  }
}

TEST_F(FwDataTest, ParametersWithAValueAreSentInTheirWireForm) {
  TNDataStore store("COUNTERS");
  store.ParamByName("DAY").SetAsDateTime(EncodeDate(2024, 3, 1));
  // A date of 0 counts as no value, so NONE is missing from the names sent. DAY alone filters and
  // leaves IDs 1 and 4.
  store.ParamByName("NONE").SetAsDateTime(0);
  store.Refetch();
  EXPECT_EQ(store.RowCount(), 2u);
  const auto request = Server->Server->Log().back();
  EXPECT_EQ(request.at("paramNames"), "DAY");
  EXPECT_EQ(request.at("paramValues"), "2024-03-01");

  int listened = 0, prepared = 0;
  store.AddListener([&] { ++listened; });
  store.AddBeforeFetch([&] {
    ++prepared;
    // The handler runs before the parameters are gathered, so clearing DAY here already affects
    // this request: all five rows return and the names are sent as "emptyArray". The name is found
    // in small letters too.
    store.ParamByName("day").Clear();
  });
  store.Refetch();
  EXPECT_EQ(store.RowCount(), 5u);
  EXPECT_EQ(Server->Server->Log().back().at("paramNames"), "emptyArray");
  EXPECT_EQ(listened, 1);
  EXPECT_EQ(prepared, 1);
}

TEST_F(FwDataTest, AFailedFetchKeepsTheRowsOfBefore) {
  TNDataStore store("COUNTERS");
  store.Refetch();
  // Without its file the provider fails on the second fetch, and the rows and fields of the first
  // must survive. A store that never had a successful fetch stays inactive instead.
  std::filesystem::remove(Sandbox.Root / "server/data/COUNTERS.txt");
  EXPECT_THROW(store.Refetch(), EClientError);
  EXPECT_EQ(store.RowCount(), 5u);
  EXPECT_EQ(store.Fields().size(), 4u);
  TNDataStore missing("NOSUCHPROVIDER");
  EXPECT_THROW(missing.Open(), EClientError);
  EXPECT_FALSE(missing.Active());
}

TEST_F(FwDataTest, AStoreWhosePagesDoNotMoveOnStopsInsteadOfReadingForever) {
  // The server keeps keys in its own spelling ("01"), which the key values
  // the store sends back ("1") do not match: every page is the first again.
  std::ofstream(Sandbox.Root / "server/data/PADDED.txt")
      << "fields\tID:2:0:0\tNAME:0:50:0\nkey\tID\n"
         "row\t01\tпервый\nrow\t02\tвторой\nrow\t03\tтретий\n";
  TNDataStore store("PADDED");
  // With packets of 2 the first page is 01 and 02, and the second request brings the same two
  // again. The store must notice this and throw, not add the rows once more.
  store.SetPacketSize(2);
  store.SetIndexFieldNames("ID");
  try {
    store.Refetch();
    ADD_FAILURE() << "read " << store.RowCount() << " rows";
  } catch (const EClientError& E) {
    EXPECT_STREQ(E.what(), "Поставщик данных \"PADDED\" не может продолжить чтение строк");
  }
  EXPECT_FALSE(store.Active());
  size_t fetches = 0;
  for (const auto& request : Server->Server->Log())
    if (request.count("providerName") && request.at("providerName") == "PADDED") ++fetches;
  EXPECT_EQ(fetches, 2u) << "the page that did not move on is the last one asked for";
}

TEST_F(FwDataTest, ADataSetSortsFiltersAndShowsTextsOfItsRecords) {
  TNDataSet cds;
  auto store = std::make_shared<TNDataStore>("COUNTERS");
  cds.SetStore(store);
  cds.SetIndexFieldNames("DAY;KIND");
  cds.SetFieldDisplay("NAME", "Имя", 20);
  // The handler reads another field of the same record through the field's data set, so
  // DisplayText(i) must present record i to it, whichever record is current.
  cds.SetOnGetText("KIND", [](const TNField& AField, std::string& AText, bool) {
    AText = AField.AsString() + "/" + AField.DataSet().FieldByName("NAME").AsString();
  });
  cds.Open();
  std::vector<std::string> order;
  for (size_t i = 0; i < cds.RecordCount(); ++i) order.push_back(cds.DisplayText(i, "KIND"));
  // ID 5 (kind 2, midnight) comes before ID 2 (kind 1, 10:30) on the same day: the time is part of
  // DAY and is compared before KIND.
  EXPECT_EQ(order, (std::vector<std::string>{"1/", "1/первый", "2/четвёртый; с точкой с запятой",
                                             "2/пятый", "1/второй"}))
      << "nulls first, then by date and time, then by kind";
  EXPECT_EQ(cds.DisplayLabel("NAME"), "Имя");
  EXPECT_EQ(cds.DisplayLabel("KIND"), "KIND");

  // Record numbers start at 0, so 4 is the last of the five sorted rows.
  cds.SetRecNo(4);  // ID 2
  cds.SetOnFilterRecord([](TNDataSet& ADataSet, bool& Accept) {
    // Accept arrives with a verdict already in it; the handler narrows that verdict and does not
    // overwrite it.
    Accept = Accept && ADataSet.FieldByName("KIND").AsInteger() == 1;
  });
  cds.SetFiltered(true);
  ASSERT_EQ(cds.RecordCount(), 3u);
  // IDs 3, 1 and 2 pass the filter. The current record is kept by identity, not by number, as
  // number 4 no longer exists.
  EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 2) << "the current record stays";
  // The fetch goes through the store, not the data set, which must still take over the new rows
  // and filter them again.
  store->Refetch();
  EXPECT_EQ(cds.RecordCount(), 3u) << "the filter holds for new rows";
  cds.SetFiltered(false);
  EXPECT_EQ(cds.RecordCount(), 5u);
  EXPECT_THROW(cds.FieldByName("MISSING"), EClientError);
}

}  // namespace
