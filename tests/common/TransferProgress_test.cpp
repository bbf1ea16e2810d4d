#include "common/TransferProgress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

// What the window showed at a line of figures: its status line, its bar, the
// line and what kind of line it was.
struct TShown {
  std::string Status;
  int Bar = 0;
  std::string Figures;
  TDetailKind Kind = TDetailKind::Running;
  bool operator==(const TShown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TShown& s) {
  return out << "{" << s.Status << " | " << s.Bar << " | " << s.Figures << " | "
             << static_cast<int>(s.Kind) << "}";
}

// A window that keeps what it shows at each line of figures, and when.
class TFiguresWindow : public IProgressWindow {
 public:
  explicit TFiguresWindow(const std::chrono::steady_clock::time_point* ANow = nullptr)
      : FNow(ANow) {}
  void SetCaption(const std::string&) override {}
  void SetStatusText(const std::string& text) override { Status = text; }
  void SetStatus(const std::string&) override { ADD_FAILURE() << "the bar is set, not stepped"; }
  void SetDetail(const std::string& text, TDetailKind AKind) override {
    Shown.push_back({Status, Bar, text, AKind});
    if (FNow) At.push_back(*FNow);
  }
  void SetMax(int max) override { Max = max; }
  void SetPosition(int position) override {
    EXPECT_GE(position, Bar) << "the bar never goes back";
    EXPECT_LE(position, Max);
    Bar = position;
  }
  int Position() const override { return Bar; }
  void Show() override {}

  std::string Status = "Процесс обновления..";
  int Bar = -1, Max = 100;
  std::vector<TShown> Shown;
  std::vector<std::chrono::steady_clock::time_point> At;

 private:
  const std::chrono::steady_clock::time_point* FNow;
};

TEST(FormatBytes, BinaryUnitsWithOneDecimalAfterAComma) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 байт"},         {1, "1 байт"},          {24, "24 байта"},
      {1023, "1023 байта"},  {1011, "1011 байт"},    {1024, "1,0 КБ"},
      {250000, "244,1 КБ"},  {1048575, "1,0 МБ"},  // not "1024,0 КБ"
      {13002342, "12,4 МБ"}, {1288490189, "1,2 ГБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
  EXPECT_EQ(FormatRate(8.1 * 1048576), "8,1 МБ/с");
  const std::tuple<int64_t, int64_t, const char*> of[] = {
      {13631488, 83886080, "13,0 из 80,0 МБ"},
      {921600, 83886080, "900,0 КБ из 80,0 МБ"},
      {24, 30, "24 из 30 байт"},
      {0, 4000, "0 байт из 3,9 КБ"},
  };
  for (const auto& [done, total, text] : of) EXPECT_EQ(FormatBytesOf(done, total), text) << done;
  EXPECT_EQ(FormatRate(0.4), "0 байт/с");
}

TEST(FormatDuration, SecondsMinutesHours) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 с"},           {59, "59 с"},           {60, "1 мин 00 с"},
      {125, "2 мин 05 с"},  {3599, "59 мин 59 с"},  {3600, "1 ч 00 мин"},
      {3725, "1 ч 02 мин"}, {90061, "25 ч 01 мин"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(RussianPlural, TheNounAgreesWithTheNumber) {
  const std::pair<int64_t, const char*> cases[] = {
      {1, "файл"},    {2, "файла"}, {4, "файла"},  {5, "файлов"},  {11, "файлов"},  {12, "файлов"},
      {14, "файлов"}, {21, "файл"}, {22, "файла"}, {25, "файлов"}, {111, "файлов"}, {101, "файл"},
  };
  for (const auto& [n, noun] : cases)
    EXPECT_EQ(RussianPlural(n, "файл", "файла", "файлов"), noun) << n;
}

// What a run shows, step by step on a clock the test moves: the status names
// the file in flight (the largest of several, never one that is done), the
// bar follows the bytes where the run knows them and the files done where it
// does not, the figures move with the bytes, a file's line comes as it is
// done (numbered in that order), a deletion's line tells no rate.
TEST(TransferProgress, StatusBarAndFiguresFollowTheFilesInFlight) {
  enum TOp { Started, Moved, Finished, Deleted, Skipped };
  struct TStep {
    int At;  // milliseconds since the run began
    TOp Op;
    std::string Name;
    int64_t Bytes = -1;  // moved, or the size given at the start
  };
  const TDetailKind R = TDetailKind::Running, F = TDetailKind::Final;
  struct TCase {
    const char* What;
    int Files;
    int64_t Total;
    std::vector<TStep> Steps;
    std::vector<TShown> Expected;
  } cases[] = {
      {"files at once from a server, sizes unknown, an entry that changes nothing",
       4,
       -1,
       {{0, Started, "lib\\render.so"},
        {0, Started, "big.bpl"},
        {100, Moved, "lib\\render.so", 35},
        {100, Finished, "lib\\render.so"},
        {100, Started, "Core.bpl"},
        {100, Skipped, ""},
        {300, Moved, "big.bpl", 100000},
        {400, Moved, "Core.bpl", 2048},
        {600, Moved, "big.bpl", 100000},
        {700, Finished, "Core.bpl"},
        {800, Moved, "big.bpl", 50000},
        {800, Finished, "big.bpl"},
        {900, Deleted, "lib\\gone.so"}},
       {{"Процесс обновления..", 0, "Готово 0 из 4, 0 байт", R},
        {"Копируется файл: lib\\render.so", 0, "Готово 0 из 4, 0 байт", R},
        {"Копируется файл: lib\\render.so и ещё 1 файл", 0, "Готово 0 из 4, 0 байт", R},
        // A file's line, then the figures the window goes on with.
        {"Копируется файл: big.bpl", 250,
         "Файл 1 из 4 получен: lib\\render.so, 35 байт; всего 35 байт, 350 байт/с", F},
        {"Копируется файл: big.bpl", 250, "Готово 1 из 4, 35 байт, 350 байт/с", R},
        {"Копируется файл: big.bpl и ещё 1 файл", 250, "Готово 1 из 4, 35 байт, 350 байт/с", R},
        // Not before a quarter of a second has passed since the last time.
        {"Копируется файл: big.bpl и ещё 1 файл", 400, "Готово 1 из 4, 99,7 КБ, 249,2 КБ/с", R},
        // The rate up to the last bytes moved.
        {"Копируется файл: big.bpl", 600,
         "Файл 2 из 4 получен: Core.bpl, 2,0 КБ; всего 197,3 КБ, 328,9 КБ/с", F},
        {"Копируется файл: big.bpl", 600, "Готово 2 из 4, 197,3 КБ, 328,9 КБ/с", R},
        {"Копируется файл: big.bpl", 800,
         "Файл 3 из 4 получен: big.bpl, 244,1 КБ; всего 246,2 КБ, 307,7 КБ/с", F},
        {"Копируется файл: big.bpl", 800, "Готово 3 из 4, 246,2 КБ, 307,7 КБ/с", R},
        {"Удаляется файл: lib\\gone.so", 1000, "Файл 4 из 4 удалён: lib\\gone.so", F},
        {"Удаляется файл: lib\\gone.so", 1000, "Готово 4 из 4, 246,2 КБ, 307,7 КБ/с", R}}},
      {"a share: the bytes known up front, the time left, a deletion after the copies",
       3,
       4000,
       {{0, Started, "x.bpl", 3000},
        {500, Moved, "x.bpl", 1500},
        {1000, Moved, "x.bpl", 1500},
        {1000, Finished, "x.bpl"},
        {1000, Started, "y.bpl", 1000},
        {1100, Moved, "y.bpl", 1000},
        {1100, Finished, "y.bpl"},
        {1200, Deleted, "old.bpl"}},
       {{"Процесс обновления..", 0, "Готово 0 из 3, 0 байт из 3,9 КБ", R},
        {"Копируется файл: x.bpl", 0, "Готово 0 из 3, 0 байт из 3,9 КБ", R},
        {"Копируется файл: x.bpl", 374, "Готово 0 из 3, 1,5 из 3,9 КБ, 2,9 КБ/с, осталось 1 с", R},
        {"Копируется файл: x.bpl", 749, "Готово 0 из 3, 2,9 из 3,9 КБ, 2,9 КБ/с, осталось 1 с", R},
        {"Копируется файл: x.bpl", 749,
         "Файл 1 из 3 скопирован: x.bpl, 2,9 КБ; всего 2,9 из 3,9 КБ, 2,9 КБ/с", F},
        {"Копируется файл: x.bpl", 749, "Готово 1 из 3, 2,9 из 3,9 КБ, 2,9 КБ/с, осталось 1 с", R},
        {"Копируется файл: y.bpl", 749, "Готово 1 из 3, 2,9 из 3,9 КБ, 2,9 КБ/с, осталось 1 с", R},
        {"Копируется файл: y.bpl", 999,
         "Файл 2 из 3 скопирован: y.bpl, 1000 байт; всего 3,9 из 3,9 КБ, 3,6 КБ/с", F},
        {"Копируется файл: y.bpl", 999, "Готово 2 из 3, 3,9 из 3,9 КБ, 3,6 КБ/с", R},
        {"Удаляется файл: old.bpl", 1000, "Файл 3 из 3 удалён: old.bpl", F},
        {"Удаляется файл: old.bpl", 1000, "Готово 3 из 3, 3,9 из 3,9 КБ, 3,6 КБ/с", R}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto window = std::make_shared<TFiguresWindow>();
    const auto origin = std::chrono::steady_clock::now();
    auto now = origin;
    TTransferProgress progress(window, c.Files, c.Total, c.Total < 0 ? "получен" : "скопирован",
                               [&] { return now; });
    EXPECT_EQ(window->Max, TTransferProgress::kBarRange);
    for (const TStep& step : c.Steps) {
      now = origin + milliseconds(step.At);
      switch (step.Op) {
        case Started:
          progress.FileStarted(step.Name, step.Bytes);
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
        case Skipped:
          progress.Skipped();
          break;
      }
    }
    EXPECT_EQ(window->Shown, c.Expected);
    EXPECT_EQ(window->Bar, TTransferProgress::kBarRange) << "the bar is full at the end";
  }
}

// While bytes of a long file move, the window gets the figures at its pace,
// and every kReportInterval without a file's line one of them is marked to
// be printed where only such lines are; a file's line counts as one.
TEST(TransferProgress, ALongFileGivesALineToPrintEveryFewSeconds) {
  const auto origin = std::chrono::steady_clock::now();
  auto now = origin;
  auto window = std::make_shared<TFiguresWindow>(&now);
  TTransferProgress progress(window, 2, -1, "получен", [&] { return now; });
  progress.FileStarted("small.so");
  progress.FileStarted("big.bpl");
  for (int t = 100; t <= 6000; t += 100) {
    now = origin + milliseconds(t);
    progress.BytesMoved("big.bpl", 1000);
    if (t == 2500) progress.FileFinished("small.so");
  }
  std::vector<std::pair<int, TDetailKind>> kept;  // the lines not only shown, and when
  int running = 0;
  for (size_t i = 0; i < window->Shown.size(); ++i) {
    const int at =
        static_cast<int>(std::chrono::duration_cast<milliseconds>(window->At[i] - origin).count());
    if (window->Shown[i].Kind != TDetailKind::Running) {
      kept.emplace_back(at, window->Shown[i].Kind);
      continue;
    }
    ++running;
    if (at > 0) {
      EXPECT_EQ(window->Shown[i].Status,
                at < 2500 ? "Копируется файл: big.bpl и ещё 1 файл" : "Копируется файл: big.bpl")
          << at;
    }
  }
  const std::vector<std::pair<int, TDetailKind>> expected = {
      {2000, TDetailKind::Periodic}, {2500, TDetailKind::Final}, {4500, TDetailKind::Periodic}};
  EXPECT_EQ(kept, expected);
  EXPECT_GE(running, 15) << "about four a second";
  EXPECT_LE(running, 25);
  EXPECT_EQ(window->Shown.back().Figures.rfind("Готово 1 из 2, 58,6 КБ, 9,8 КБ/с", 0), 0u)
      << window->Shown.back().Figures;
}

// Without a window the progress is still counted, and nothing else happens.
TEST(TransferProgress, WithoutAWindowOnlyCounts) {
  TTransferProgress progress(nullptr, 2, -1, "скопирован");
  progress.FileStarted("a");
  progress.BytesMoved("a", 2048);
  progress.FileFinished("a");
  progress.Deleted("b");
  EXPECT_EQ(progress.FilesDone(), 2);
  EXPECT_EQ(progress.Bytes(), 2048);
  EXPECT_EQ(progress.BarPosition(), TTransferProgress::kBarRange);
  EXPECT_EQ(progress.Status(), "Удаляется файл: b");
  EXPECT_EQ(progress.Figures().rfind("Готово 2 из 2, 2,0 КБ", 0), 0u) << progress.Figures();
}

}  // namespace
