// The figures of an update's file transfer as a person reads them: which file
// of how many, the bytes moved so far and the rate. They go to the second line
// of a progress window a few times a second at most, and once at the end of
// every file, so a window without a screen prints one line per file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/ProgressWindow.h"

// A size for people, in binary units with one decimal and a decimal comma:
// "512 байт", "12,4 КБ", "3,0 МБ", "1,2 ГБ".
std::string FormatBytes(int64_t ABytes);
// A rate in bytes per second as FormatBytes writes sizes, with "/с": "8,1 МБ/с".
std::string FormatRate(double ABytesPerSecond);

// Counts the files and bytes of one run and reports them to its window.
// Several files may be open at once (each keeps the number it got when it
// began); the file number shown while they run is that of the file begun last,
// that is the files finished, deleted and open together. The rate is the
// average since the first file began. Main thread only, like the window.
class TTransferProgress {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // The least time between two updates of the window while files run; the
  // end of a file is always shown.
  static constexpr std::chrono::milliseconds kMinInterval{250};

  // AWindow: where the figures go (none: they are only counted); AFileCount:
  // the files the run will copy or delete; ATotalBytes: the bytes it will move,
  // negative when unknown; ADoneWord: the word for a file that has arrived
  // ("получен", "скопирован"); AClock: the steady clock unless given. With
  // files to move, the window is told their count at once.
  TTransferProgress(std::shared_ptr<IProgressWindow> AWindow, int AFileCount, int64_t ATotalBytes,
                    std::string ADoneWord, TClock AClock = {});

  // A file begins to move: it gets the next number.
  void FileStarted(const std::string& AName);
  // ABytes more of the open file AName have been received or copied.
  void BytesMoved(const std::string& AName, int64_t ABytes);
  // The open file AName has arrived whole: its line is always shown.
  void FileFinished(const std::string& AName);
  // AName was removed: it gets the next number and its line is shown.
  void Deleted(const std::string& AName);

  // The figures now: "Файл 3 из 40, 12,4 МБ из 80,0 МБ, 8,1 МБ/с" (without
  // "из" and the total when it is unknown, without the rate before any time
  // has passed).
  std::string Figures() const;
  // The number of the file begun last (0 before the first).
  int FileNumber() const { return FBegun; }
  // The bytes moved so far.
  int64_t Bytes() const { return FBytes; }

 private:
  struct TOpenFile {
    int Number = 0;
    int64_t Bytes = 0;
  };
  // "Файл 3 из 40"
  std::string FileOfCount(int ANumber) const;
  // "всего 12,4 МБ из 80,0 МБ, 8,1 МБ/с" without the word when AWord is false.
  std::string Totals(bool AWord) const;
  // The rate's text since the first file began; empty when no time has passed.
  std::string RateText() const;
  // Begins the clock at the first file.
  void Begin();
  // Whether the window is to be told now: always at the end of a file, else
  // only when kMinInterval has passed since it was last told.
  bool Due(bool AFileDone) const;
  // Puts AText on the window (if any) and notes the time.
  void Push(const std::string& AText, bool AFileDone);

  std::shared_ptr<IProgressWindow> FWindow;
  const int FFileCount;
  const int64_t FTotalBytes;
  const std::string FDoneWord;
  TClock FClock;
  std::map<std::string, TOpenFile> FOpen;  // files begun and not finished, by name
  int FBegun = 0;
  int64_t FBytes = 0;
  bool FStarted = false, FPushed = false;
  std::chrono::steady_clock::time_point FStart, FLastPush;
};
