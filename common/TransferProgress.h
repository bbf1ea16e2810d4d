// The progress of an update's file transfer as a person reads it, on the
// window the run shows: the status line names what moves now, the bar
// follows the work done, and a line of figures below it tells the files
// done of how many, the bytes moved so far, the rate and, where the total is
// known, the time left. Several files may move at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/ProgressWindow.h"

// A size for people, in binary units with one decimal and a decimal comma:
// "512 байт", "24 байта", "12,4 КБ", "3,0 МБ", "1,2 ГБ".
std::string FormatBytes(int64_t ABytes);
// A rate in bytes per second as FormatBytes writes sizes, with "/с": "8,1 МБ/с".
std::string FormatRate(double ABytesPerSecond);
// Bytes of a total as FormatBytes writes them, the unit once where both have
// it: "13,0 из 80,0 МБ", "900,0 КБ из 80,0 МБ", "24 из 30 байт".
std::string FormatBytesOf(int64_t ADone, int64_t ATotal);
// A time for people, whole seconds: "7 с", "2 мин 05 с", "1 ч 02 мин".
std::string FormatDuration(int64_t ASeconds);
// The noun that follows a number in Russian: AOne for 1, 21, ...; AFew for
// 2-4, 22-24, ...; AMany for the others (5-20, 11-14 among them).
std::string RussianPlural(int64_t ANumber, const char* AOne, const char* AFew, const char* AMany);

// Counts the files and bytes of one run and shows them on its window. Main
// thread only, like the window.
//
// The bar has the range 0..kBarRange. Where the bytes of the run are known
// up front, it follows them (every step, a file or an entry that changes
// nothing, weighs one byte more, so that a run of deletions moves it too);
// otherwise it follows the steps done. The status line names the file in
// flight ("Копируется файл: " and its name; with several, the largest so
// far and how many more) or the file being removed ("Удаляется файл: ").
class TTransferProgress {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // The least time between two updates of the window while files move; a
  // file's end and a deletion are always shown.
  static constexpr std::chrono::milliseconds kMinInterval{250};
  // The longest time without a line worth printing while bytes move: the
  // running figures are then marked TDetailKind::Periodic.
  static constexpr std::chrono::milliseconds kReportInterval{2000};
  static constexpr int kBarRange = 1000;

  // AWindow: where the progress goes (none: it is only counted); AFileCount:
  // the files the run will copy or delete; ATotalBytes: the bytes its copies
  // will move, negative when unknown; ADoneWord: the word for a file that has
  // arrived ("получен", "скопирован"); AClock: the steady clock unless given.
  // With files to move, the window's bar gets its range at 0 and the figures
  // their first line at once.
  TTransferProgress(std::shared_ptr<IProgressWindow> AWindow, int AFileCount, int64_t ATotalBytes,
                    std::string ADoneWord, TClock AClock = {});

  // A file begins to move; ASize: its bytes when known (else negative).
  void FileStarted(const std::string& AName, int64_t ASize = -1);
  // ABytes more of the open file AName have been received or copied.
  void BytesMoved(const std::string& AName, int64_t ABytes);
  // The open file AName has arrived whole: it is done, and its line (with
  // its number in the order files are done) is always given to the window
  // (TDetailKind::Final), then the running figures.
  void FileFinished(const std::string& AName);
  // AName was removed: it is done, and its line is always given to the
  // window, then the running figures.
  void Deleted(const std::string& AName);
  // An entry of the run that changes nothing: one more step of the bar, done.
  void Skipped();

  // The running figures: "Готово 3 из 40, 12,4 из 80,0 МБ, 8,1 МБ/с,
  // осталось 8 с" (without "из" and the total, and without the
  // time left, when the total is unknown; without the rate before any time
  // has passed).
  std::string Figures() const;
  // The status line's text now ("" before the first file).
  const std::string& Status() const { return FStatus; }
  // The files done: finished or deleted.
  int FilesDone() const { return FDone; }
  // The bytes moved so far.
  int64_t Bytes() const { return FBytes; }
  // Where the bar stands now, 0..kBarRange.
  int BarPosition() const;

 private:
  struct TOpenFile {
    int64_t Size = -1;  // negative when unknown
    int64_t Bytes = 0;
    uint64_t Order = 0;  // when it began, for ties
  };
  // "Файл 3 из 40"
  std::string FileOfCount(int ANumber) const;
  // "всего 12,4 МБ из 80,0 МБ, 8,1 МБ/с"
  std::string Totals() const;
  // The average rate from the first file's start to the last bytes moved;
  // negative before bytes have moved after some time.
  double Rate() const;
  // Begins the clock at the first file.
  void Begin();
  // The status for the files in flight; AOtherwise when none is.
  std::string InFlightStatus(const std::string& AOtherwise) const;
  // Shows AStatus, the bar and AFigures on the window (if any), at once
  // for a Final line, else when kMinInterval has passed since the last time.
  void Show(const std::string& AStatus, const std::string& AFigures, TDetailKind AKind);
  // The running figures, when due.
  void ShowRunning();

  std::shared_ptr<IProgressWindow> FWindow;
  const int FFileCount;
  const int64_t FTotalBytes;
  const std::string FDoneWord;
  TClock FClock;
  std::map<std::string, TOpenFile> FOpen;  // files begun and not finished, by name
  uint64_t FBegun = 0;
  int FDone = 0, FSkipped = 0;
  int64_t FBytes = 0;
  bool FStarted = false, FShown = false;
  int FBar = -1;  // the position the window was given last
  std::string FStatus, FShownStatus;
  std::chrono::steady_clock::time_point FStart, FLastShown, FLastReport, FLastBytes;
};
