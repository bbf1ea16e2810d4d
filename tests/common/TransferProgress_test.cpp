#include "common/TransferProgress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;
using TPush = std::pair<std::string, bool>;  // the text and whether it ends a file

// A window that keeps the figures it is given.
class TFiguresWindow : public IProgressWindow {
 public:
  void SetCaption(const std::string&) override {}
  void SetStatusText(const std::string&) override {}
  void SetStatus(const std::string&) override {}
  // This is the one call recorded; the other overrides exist because the interface demands them.
  void SetDetail(const std::string& text, bool AFileDone) override {
    Pushed.emplace_back(text, AFileDone);
  }
  void SetMax(int) override {}
  int Position() const override { return 0; }
  void Show() override {}
  std::vector<TPush> Pushed;
};

TEST(FormatBytes, BinaryUnitsWithOneDecimalAfterAComma) {
  // The unit is chosen with rounding in mind: 1048575 bytes would round to 1024,0 in the smaller
  // unit, so the next one is used. 250000 / 1024 is 244.14, shown with one decimal.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 байт"},         {1023, "1023 байт"},    {1024, "1,0 КБ"},
      {250000, "244,1 КБ"},  {1048575, "1,0 МБ"},  // not "1024,0 КБ"
      {13002342, "12,4 МБ"}, {1288490189, "1,2 ГБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
  EXPECT_EQ(FormatRate(8.1 * 1048576), "8,1 МБ/с");
  EXPECT_EQ(FormatRate(0.4), "0 байт/с");
}

// What a run tells its window, step by step on a clock the test moves: the
// count at once, the running figures at most every kMinInterval, the line
// that ends a file or tells a deletion always, numbers that stay with their
// file when several run at once.
TEST(TransferProgress, FiguresAndTheirPaceOnTheWindow) {
  enum TOp { Started, Moved, Finished, Deleted };
  struct TStep {
    int At;  // milliseconds since the run began
    TOp Op;
    std::string Name;
    // Steps that move no data leave this out and get 0.
    int64_t Bytes = 0;
  };
  // In the first scenario the move at 100 ms is held back. At 250 ms the total is 100000 + 162144
  // = 262144 bytes, or 256 KB in a quarter of a second, hence 1 MB/s. The move at 300 ms comes too
  // soon after that line and shows up only in the total at 500 ms. The third scenario tests the
  // same limit: 240 ms after the last line is too early, 300 ms is enough.
  struct TCase {
    const char* What;
    int Files;
    int64_t Total;
    std::vector<TStep> Steps;
    // Rates are averages since the run began, so at 1000 ms the same 512 KB give half the rate
    // they gave at 500 ms. In the second scenario y finishes first but keeps number 2, the place
    // in which it was started.
    std::vector<TPush> Expected;
  } cases[] = {
      {"one file after another, the total unknown",
       3,
       -1,
       {{0, Started, "a"},
        {100, Moved, "a", 100000},
        {250, Moved, "a", 162144},
        {300, Moved, "a", 262144},
        {500, Finished, "a"},
        {500, Deleted, "b"},
        {500, Started, "c"},
        {1000, Finished, "c"}},
       {{"Файл 0 из 3, 0 байт", false},
        {"Файл 1 из 3, 256,0 КБ, 1,0 МБ/с", false},
        {"Файл 1 из 3 получен: a, 512,0 КБ; всего 512,0 КБ, 1,0 МБ/с", true},
        {"Файл 2 из 3 удалён: b; всего 512,0 КБ, 1,0 МБ/с", true},
        {"Файл 3 из 3 получен: c, 0 байт; всего 512,0 КБ, 512,0 КБ/с", true}}},
      {"two files at once, the total known",
       2,
       2048,
       {{0, Started, "x"},
        {0, Started, "y"},
        {1000, Moved, "y", 1024},
        {1000, Finished, "y"},
        {1100, Moved, "x", 1024},
        {2000, Finished, "x"}},
       {{"Файл 0 из 2, 0 байт из 2,0 КБ", false},
        {"Файл 2 из 2, 1,0 КБ из 2,0 КБ, 1,0 КБ/с", false},
        {"Файл 2 из 2 получен: y, 1,0 КБ; всего 1,0 КБ из 2,0 КБ, 1,0 КБ/с", true},
        {"Файл 1 из 2 получен: x, 1,0 КБ; всего 2,0 КБ из 2,0 КБ, 1,0 КБ/с", true}}},
      {"a steady stream of small pieces",
       1,
       -1,
       {{0, Started, "s"},
        {60, Moved, "s", 1024},
        {120, Moved, "s", 1024},
        {180, Moved, "s", 1024},
        {240, Moved, "s", 1024},
        {300, Moved, "s", 1024},
        {360, Moved, "s", 1024},
        {420, Moved, "s", 1024},
        {480, Moved, "s", 1024},
        {540, Moved, "s", 1024},
        {600, Moved, "s", 1024}},
       {{"Файл 0 из 1, 0 байт", false},
        {"Файл 1 из 1, 5,0 КБ, 16,7 КБ/с", false},
        {"Файл 1 из 1, 10,0 КБ, 16,7 КБ/с", false}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto window = std::make_shared<TFiguresWindow>();
    const auto origin = std::chrono::steady_clock::now();
    auto now = origin;
    // The lambda captures now by reference, so assigning to it below moves the clock that progress
    // sees. It must already hold origin here, since the times of the steps count from there.
    TTransferProgress progress(window, c.Files, c.Total, "получен", [&] { return now; });
    for (const TStep& step : c.Steps) {
      now = origin + milliseconds(step.At);
      switch (step.Op) {
        case Started:
          progress.FileStarted(step.Name);
          break;
        case Moved:
          progress.BytesMoved(step.Name, step.Bytes);
          break;
        case Finished:
          progress.FileFinished(step.Name);
          break;
        case Deleted:
          progress.Deleted(step.Name);
          break;
      }
    }
    // Comparing the full list catches extra lines and wrong order as well as missing ones.
    EXPECT_EQ(window->Pushed, c.Expected);
  }
}

// Without a window the figures are still counted, and nothing else happens.
TEST(TransferProgress, WithoutAWindowOnlyCounts) {
  TTransferProgress progress(nullptr, 2, -1, "скопирован");
  progress.FileStarted("a");
  progress.BytesMoved("a", 2048);
  progress.FileFinished("a");
  progress.Deleted("b");
  // A deletion counts as a file too, so one transfer and one deletion make 2.
  EXPECT_EQ(progress.FileNumber(), 2);
  EXPECT_EQ(progress.Bytes(), 2048);
  // Only the start of the text is compared, because no clock was passed in and the rate at the end
  // depends on real time. Calling rfind with position 0 can match at the very beginning only.
  EXPECT_EQ(progress.Figures().rfind("Файл 2 из 2, 2,0 КБ", 0), 0u) << progress.Figures();
}

}  // namespace
