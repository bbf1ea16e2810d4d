/*
 * Turns file and byte events into Russian status lines and hands them to the window through Push.
 * Started files and moved bytes first pass Due, which drops updates that come too soon, while
 * finished and deleted files go straight to Push. FOpen ties byte counts to files by name, so
 * FileStarted has to come before BytesMoved for that name; bytes for a name that is not open count
 * only in the overall total.
 */
#include "common/TransferProgress.h"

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

}  // namespace

std::string FormatBytes(int64_t ABytes) {
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  if (ABytes < 1024) return std::to_string(ABytes) + " байт";
  double value = static_cast<double>(ABytes) / 1024;
  size_t unit = 0;
  // 1023,96 КБ would read "1024,0 КБ": the next unit takes over below 1023,95.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    // 5242880 bytes arrive here as 5120, are divided once and read "5,0 МБ". In the last unit the
    // number just keeps growing.
    value /= 1024;
    ++unit;
  }
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string FormatRate(double ABytesPerSecond) {
  // Adding 0.5 before the cast rounds to the nearest byte: 1023.6 becomes 1024 and reads "1,0
  // КБ/с".
  return FormatBytes(static_cast<int64_t>(ABytesPerSecond + 0.5)) + "/с";
}

// The push in the body also starts the kMinInterval wait, so a file begun right afterwards may not
// be shown until a later event.
TTransferProgress::TTransferProgress(std::shared_ptr<IProgressWindow> AWindow, int AFileCount,
                                     int64_t ATotalBytes, std::string ADoneWord, TClock AClock)
    : FWindow(std::move(AWindow)),
      FFileCount(AFileCount),
      FTotalBytes(ATotalBytes),
      FDoneWord(std::move(ADoneWord)),
      FClock(AClock ? std::move(AClock) : TClock([] { return std::chrono::steady_clock::now(); })) {
  // The count is known from the start: "Файл 0 из 40" until the first begins.
  if (FFileCount > 0) Push(Figures(), false);
}

void TTransferProgress::Begin() {
  if (FStarted) return;
  FStarted = true;
  FStart = FClock();
}

void TTransferProgress::FileStarted(const std::string& AName) {
  Begin();
  // Beginning a name that is still open replaces its entry: new number, byte count back to 0.
  FOpen[AName] = TOpenFile{++FBegun, 0};
  if (Due(false)) Push(Figures(), false);
}

void TTransferProgress::BytesMoved(const std::string& AName, int64_t ABytes) {
  FBytes += ABytes;
  const auto open = FOpen.find(AName);
  if (open != FOpen.end()) open->second.Bytes += ABytes;
  if (Due(false)) Push(Figures(), false);
}

void TTransferProgress::FileFinished(const std::string& AName) {
  const auto open = FOpen.find(AName);
  // The entry is copied because the erase below invalidates the iterator. A name that was never
  // begun takes the next number and reports 0 bytes.
  TOpenFile file = open != FOpen.end() ? open->second : TOpenFile{++FBegun, 0};
  if (open != FOpen.end()) FOpen.erase(open);
  Push(FileOfCount(file.Number) + " " + FDoneWord + ": " + AName + ", " + FormatBytes(file.Bytes) +
           "; " + Totals(true),
       true);
}

void TTransferProgress::Deleted(const std::string& AName) {
  Begin();
  Push(FileOfCount(++FBegun) + " удалён: " + AName + "; " + Totals(true), true);
}

std::string TTransferProgress::FileOfCount(int ANumber) const {
  return "Файл " + std::to_string(ANumber) + " из " + std::to_string(FFileCount);
}

std::string TTransferProgress::RateText() const {
  if (!FStarted) return {};
  const double seconds = std::chrono::duration<double>(FClock() - FStart).count();
  if (seconds <= 0) return {};
  // 3145728 bytes in 2 seconds give 1572864 per second, shown as "1,5 МБ/с".
  return FormatRate(static_cast<double>(FBytes) / seconds);
}

std::string TTransferProgress::Totals(bool AWord) const {
  std::string text = (AWord ? "всего " : "") + FormatBytes(FBytes);
  // A total of 0 counts as known and is still printed.
  if (FTotalBytes >= 0) text += " из " + FormatBytes(FTotalBytes);
  const std::string rate = RateText();
  if (!rate.empty()) text += ", " + rate;
  return text;
}

std::string TTransferProgress::Figures() const {
  return FileOfCount(FBegun) + ", " + Totals(false);
}

bool TTransferProgress::Due(bool AFileDone) const {
  // FLastPush means nothing before the first push, hence the FPushed test ahead of it. A refused
  // update is not queued; the next accepted one shows the figures of its own moment.
  return FWindow && (AFileDone || !FPushed || FClock() - FLastPush >= kMinInterval);
}

void TTransferProgress::Push(const std::string& AText, bool AFileDone) {
  if (!FWindow) return;
  FPushed = true;
  // End-of-file lines restart the interval too.
  FLastPush = FClock();
  FWindow->SetDetail(AText, AFileDone);
}
