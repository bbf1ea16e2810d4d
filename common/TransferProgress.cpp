/*
 * Counts the files and bytes of one run and turns the counts into Russian text and a bar position
 * for the window. Starts, moved bytes and skipped entries are drawn through ShowRunning, which
 * holds back updates that come too soon; finished files and deletions go straight to Show. Both
 * paths read the same counters, so an event updates these before it draws. The rate and the
 * periodic lines rest on the clock that Begin starts once.
 */
#include "common/TransferProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// "12,4" from 12.4: one decimal after a decimal comma.
std::string OneDecimal(double AValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", AValue);
  std::string result = text;
  for (char& c : result)
    if (c == '.') c = ',';
  return result;
}

// "05" from 5.
std::string TwoDigits(int64_t AValue) { return (AValue < 10 ? "0" : "") + std::to_string(AValue); }

}  // namespace

std::string FormatBytes(int64_t ABytes) {
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  if (ABytes < 1024)
    return std::to_string(ABytes) + " " + RussianPlural(ABytes, "байт", "байта", "байт");
  double value = static_cast<double>(ABytes) / 1024;
  size_t unit = 0;
  // 1023,96 КБ would read "1024,0 КБ": the next unit takes over below 1023,95.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    // 1048525 bytes are just over 1023,95 КБ, so they become 0,99995 and print as "1,0 МБ". The
    // last unit has no successor and simply grows.
    value /= 1024;
    ++unit;
  }
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string FormatRate(double ABytesPerSecond) {
  return FormatBytes(std::llround(ABytesPerSecond)) + "/с";
}

std::string FormatBytesOf(int64_t ADone, int64_t ATotal) {
  const std::string done = FormatBytes(ADone), total = FormatBytes(ATotal);
  // The unit is compared from the space on, so 12,4 МБ of 80,0 МБ loses its first unit, while КБ
  // against МБ keeps both.
  const size_t doneUnit = done.find(' '), totalUnit = total.find(' ');
  // "24 байта" and "30 байт" are one unit in two forms.
  const bool sameUnit =
      (ADone < 1024 && ATotal < 1024) || done.substr(doneUnit) == total.substr(totalUnit);
  return (sameUnit ? done.substr(0, doneUnit) : done) + " из " + total;
}

std::string FormatDuration(int64_t ASeconds) {
  if (ASeconds < 60) return std::to_string(std::max<int64_t>(ASeconds, 0)) + " с";
  if (ASeconds < 3600)
    return std::to_string(ASeconds / 60) + " мин " + TwoDigits(ASeconds % 60) + " с";
  // Seconds are dropped from an hour on: 3725 gives "1 ч 02 мин".
  return std::to_string(ASeconds / 3600) + " ч " + TwoDigits(ASeconds % 3600 / 60) + " мин";
}

std::string RussianPlural(int64_t ANumber, const char* AOne, const char* AFew, const char* AMany) {
  const int64_t tens = ANumber % 100, ones = ANumber % 10;
  // Must come before the tests of the last digit: 11 and 112 end in 1 and 2 but take AMany.
  if (tens >= 11 && tens <= 14) return AMany;
  if (ones == 1) return AOne;
  if (ones >= 2 && ones <= 4) return AFew;
  return AMany;
}

TTransferProgress::TTransferProgress(std::shared_ptr<IProgressWindow> AWindow, int AFileCount,
                                     int64_t ATotalBytes, std::string ADoneWord, TClock AClock)
    : FWindow(std::move(AWindow)),
      FFileCount(AFileCount),
      FTotalBytes(ATotalBytes),
      FDoneWord(std::move(ADoneWord)),
      FClock(AClock ? std::move(AClock) : TClock([] { return std::chrono::steady_clock::now(); })) {
  if (!FWindow) return;
  FWindow->SetMax(kBarRange);
  FWindow->SetPosition(0);
  FBar = 0;
  // The count is known from the start: "Готово 0 из 40" until the first is done.
  if (FFileCount > 0) Show({}, Figures(), TDetailKind::Running);
}

void TTransferProgress::Begin() {
  if (FStarted) return;
  FStarted = true;
  // FLastReport starts here too, so the first periodic line waits a full kReportInterval.
  FStart = FLastReport = FClock();
}

void TTransferProgress::FileStarted(const std::string& AName, int64_t ASize) {
  Begin();
  FOpen[AName] = TOpenFile{ASize, 0, ++FBegun};
  FStatus = InFlightStatus(FStatus);
  ShowRunning();
}

void TTransferProgress::BytesMoved(const std::string& AName, int64_t ABytes) {
  // The run's total grows even when AName is not open; only the per-file count needs an entry.
  FBytes += ABytes;
  FLastBytes = FClock();
  const auto open = FOpen.find(AName);
  if (open != FOpen.end()) open->second.Bytes += ABytes;
  FStatus = InFlightStatus(FStatus);
  ShowRunning();
}

void TTransferProgress::FileFinished(const std::string& AName) {
  Begin();
  const auto open = FOpen.find(AName);
  const int64_t bytes = open != FOpen.end() ? open->second.Bytes : 0;
  // Erased before InFlightStatus runs, so the status moves on to a file still in flight. When none
  // is left, the last status stays.
  if (open != FOpen.end()) FOpen.erase(open);
  ++FDone;
  FStatus = InFlightStatus(FStatus.empty() ? "Копируется файл: " + AName : FStatus);
  Show(FStatus,
       FileOfCount(FDone) + " " + FDoneWord + ": " + AName + ", " + FormatBytes(bytes) + "; " +
           Totals(),
       TDetailKind::Final);
}

void TTransferProgress::Deleted(const std::string& AName) {
  Begin();
  ++FDone;
  FStatus = "Удаляется файл: " + AName;
  // A deletion moves no bytes: the run's totals and rate would tell nothing of it.
  Show(FStatus, FileOfCount(FDone) + " удалён: " + AName, TDetailKind::Final);
}

void TTransferProgress::Skipped() {
  // Skipped entries count for the bar but not in FDone, so "Готово" does not change.
  ++FSkipped;
  ShowRunning();
}

std::string TTransferProgress::InFlightStatus(const std::string& AOtherwise) const {
  if (FOpen.empty()) return AOtherwise;
  // The largest file: by its size where known, else by the bytes it brought
  // so far; of equals, the one begun first.
  const auto weight = [](const TOpenFile& f) { return f.Size >= 0 ? f.Size : f.Bytes; };
  // The map is ordered by name, so ties need Order to find the file begun first.
  auto largest = FOpen.begin();
  for (auto it = FOpen.begin(); it != FOpen.end(); ++it)
    if (weight(it->second) > weight(largest->second) ||
        (weight(it->second) == weight(largest->second) && it->second.Order < largest->second.Order))
      largest = it;
  std::string text = "Копируется файл: " + largest->first;
  if (const int64_t more = static_cast<int64_t>(FOpen.size()) - 1; more > 0)
    text += " и ещё " + std::to_string(more) + " " + RussianPlural(more, "файл", "файла", "файлов");
  return text;
}

int TTransferProgress::BarPosition() const {
  const int64_t steps = FFileCount + FSkipped, done = std::min(FDone, FFileCount) + FSkipped;
  if (steps <= 0) return 0;
  const int64_t whole = FTotalBytes >= 0 ? FTotalBytes + steps : steps;
  // With 4 files, 96 bytes in total, 46 moved and 1 file done, part is 47 and whole is 100, so the
  // bar stands at 470. Capping bytes and files at their totals keeps a surplus from pushing the
  // bar past kBarRange.
  const int64_t part = FTotalBytes >= 0 ? std::min(FBytes, FTotalBytes) + done : done;
  return static_cast<int>(static_cast<long double>(kBarRange) * part / whole);
}

std::string TTransferProgress::FileOfCount(int ANumber) const {
  return "Файл " + std::to_string(ANumber) + " из " + std::to_string(FFileCount);
}

double TTransferProgress::Rate() const {
  // BytesMoved does not call Begin, so FStart may still be unset here. Callers take -1 as "no
  // rate" and leave it out.
  if (!FStarted || FBytes == 0) return -1;
  // Up to the last bytes: what follows them (deletions, a wait) is no transfer.
  const double seconds = std::chrono::duration<double>(FLastBytes - FStart).count();
  return seconds > 0 ? static_cast<double>(FBytes) / seconds : -1;
}

std::string TTransferProgress::Totals() const {
  std::string text =
      "всего " + (FTotalBytes >= 0 ? FormatBytesOf(FBytes, FTotalBytes) : FormatBytes(FBytes));
  if (const double rate = Rate(); rate >= 0) text += ", " + FormatRate(rate);
  return text;
}

std::string TTransferProgress::Figures() const {
  std::string text = "Готово " + std::to_string(FDone) + " из " + std::to_string(FFileCount) +
                     ", " +
                     (FTotalBytes >= 0 ? FormatBytesOf(FBytes, FTotalBytes) : FormatBytes(FBytes));
  const double rate = Rate();
  if (rate >= 0) text += ", " + FormatRate(rate);
  // An unknown total is negative and fails the first test. The rate must be above zero because it
  // divides: 100 bytes left at 30 a second round up to "4 с".
  if (FTotalBytes > FBytes && rate > 0)
    text += ", осталось " +
            FormatDuration(static_cast<int64_t>(std::ceil((FTotalBytes - FBytes) / rate)));
  return text;
}

void TTransferProgress::ShowRunning() {
  if (!FWindow) return;
  const auto now = FClock();
  const bool report = FStarted && now - FLastReport >= kReportInterval;
  // Four things let an update through: a due report, the first showing, a changed status, or
  // kMinInterval gone by. Otherwise the counts are kept and appear with the next update.
  if (!report && FShown && FStatus == FShownStatus && now - FLastShown < kMinInterval) return;
  Show(FStatus, Figures(), report ? TDetailKind::Periodic : TDetailKind::Running);
}

void TTransferProgress::Show(const std::string& AStatus, const std::string& AFigures,
                             TDetailKind AKind) {
  if (!FWindow) return;
  if (!AStatus.empty() && AStatus != FShownStatus) {
    FWindow->SetStatusText(AStatus);
    FShownStatus = AStatus;
  }
  // FBar remembers what the window was given, so an unchanged position is not sent again.
  if (const int bar = BarPosition(); bar != FBar) {
    FWindow->SetPosition(bar);
    FBar = bar;
  }
  FShown = true;
  FLastShown = FClock();
  // A Final line also restarts the wait for the next periodic one.
  if (AKind != TDetailKind::Running) FLastReport = FLastShown;
  FWindow->SetDetail(AFigures, AKind);
  // A file's line is for a log or a terminal; the window goes on with the
  // figures, which its line has room for.
  if (AKind == TDetailKind::Final) FWindow->SetDetail(Figures(), TDetailKind::Running);
}
