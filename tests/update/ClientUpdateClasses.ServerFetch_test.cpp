// The number of files in flight against the exchange times that a server and
// a line give: a line that is only full or long keeps the number, a server
// that answers one exchange at a time is given fewer, a lost connection
// halves the number once for the exchanges lost together, and nothing ever
// grows past its bound.
#include <gtest/gtest.h>

#include <deque>

#include "update/ClientUpdateClasses.ServerFetch.h"

namespace {

// A server that answers one exchange at a time, each in AService seconds,
// in the order they came, with as many sent as the width allows; the width
// after AExchanges answers.
size_t OneAtATime(TFetchWidth& AWidth, int AExchanges, double AService) {
  std::deque<double> sentAt;  // the exchanges waiting or being answered
  double now = 0;
  while (sentAt.size() < AWidth.Width()) sentAt.push_back(now);
  for (int i = 0; i < AExchanges; ++i) {
    now += AService;
    AWidth.Exchanged(now - sentAt.front());
    sentAt.pop_front();
    while (sentAt.size() < AWidth.Width()) sentAt.push_back(now);
  }
  return AWidth.Width();
}

// A line that the exchanges in flight share: each takes the round trip and
// its part's share of the rate, all of them alike.
size_t SharedLine(TFetchWidth& AWidth, int AExchanges, double ARoundTrip, double APart) {
  for (int i = 0; i < AExchanges; ++i)
    AWidth.Exchanged(ARoundTrip + APart * static_cast<double>(AWidth.Width()));
  return AWidth.Width();
}

// Small files on a full line: each file's short last part leaves the line
// to fewer full ones for a while, so that a full part shares it with one to
// all of the others in turn.
size_t MixedLine(TFetchWidth& AWidth, int AExchanges) {
  for (int i = 0; i < AExchanges; ++i)
    AWidth.Exchanged(0.010 + 0.008 * static_cast<double>(i % AWidth.Width() + 1));
  return AWidth.Width();
}

TEST(FetchWidthTest, AServerThatAnswersOneAtATimeGetsFewerAFullLineKeepsItsNumber) {
  TFetchWidth full(8), far(8), mixed(8), single(8);
  // 100000 bytes take 8 ms at 100 Mbit/s: eight in flight fill the line.
  EXPECT_EQ(SharedLine(full, 400, 0.010, 0.008), 8u);
  EXPECT_EQ(SharedLine(far, 400, 0.200, 0.008), 8u);
  EXPECT_EQ(MixedLine(mixed, 400), 8u);
  // Each waits for the others: beyond four, more than three in four only wait.
  EXPECT_EQ(OneAtATime(single, 400, 0.005), 4u);
}

TEST(FetchWidthTest, AServerThatRecoversGetsItsExchangesBackUpToTheBound) {
  TFetchWidth width(6);
  EXPECT_EQ(OneAtATime(width, 400, 0.005), 4u);
  // The server's other clients are gone: every exchange is as quick as the quickest.
  EXPECT_EQ(SharedLine(width, 400, 0.005, 0), 6u);
}

TEST(FetchWidthTest, LostConnectionsHalveOnceForWhatWasLostTogetherAndBoundTheWidth) {
  TFetchWidth width(8);
  const uint64_t sent = width.Epoch();
  EXPECT_TRUE(width.Lost(sent));
  EXPECT_EQ(width.Width(), 4u);
  EXPECT_FALSE(width.Lost(sent));  // sent together with the first: no second halving
  EXPECT_EQ(width.Width(), 4u);
  EXPECT_TRUE(width.Lost(width.Epoch()));
  EXPECT_EQ(width.Width(), 2u);
  // Quick exchanges afterwards never grow it past what the server took.
  EXPECT_EQ(SharedLine(width, 200, 0.001, 0), 2u);
  EXPECT_TRUE(width.Lost(width.Epoch()));
  EXPECT_FALSE(width.Lost(width.Epoch()));  // at one: nothing fewer to give
  EXPECT_EQ(width.Width(), 1u);
}

}  // namespace
