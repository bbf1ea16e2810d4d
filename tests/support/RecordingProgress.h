// A progress window without a screen that remembers everything it was told,
// and a progress sink of an update run that makes such windows and keeps
// them for the test to look at.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ProgressWindow.h"

namespace testing_support {

// What a progress window showed when it was given a line of figures.
struct TProgressLine {
  std::string Status;  // the status line
  int Bar = 0;         // the bar's position
  std::string Figures;
  TDetailKind Kind = TDetailKind::Running;
};

// A progress window that remembers what it was told. Its bar stops at the
// maximum like the real one; Steps counts every SetStatus.
class TRecordingProgress : public IProgressWindow {
 public:
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetStatusText(const std::string& text) override { Statuses.push_back(text); }
  void SetStatus(const std::string& text) override {
    Statuses.push_back(text);
    ++Steps;
    Bar = Bar < Max ? Bar + 1 : Max;
  }
  void SetDetail(const std::string& text, TDetailKind AKind) override {
    (AKind == TDetailKind::Final ? FileLines : Details).push_back(text);
    if (AKind == TDetailKind::Periodic) Periodic.push_back(text);
    Lines.push_back({Statuses.empty() ? std::string() : Statuses.back(), Bar, text, AKind});
  }
  void SetMax(int max) override { Max = max; }
  void SetPosition(int position) override {
    Bar = position < 0 ? 0 : position < Max ? position : Max;
    Positions.push_back(Bar);
  }
  int Position() const override { return Bar; }
  void Show() override { Shown = true; }

  std::string Caption;
  std::vector<std::string> Statuses;
  // The running figures (the periodic ones among them, also kept apart), and
  // the lines that end a file.
  std::vector<std::string> Details, Periodic, FileLines;
  // What the window showed at each line of figures, in order.
  std::vector<TProgressLine> Lines;
  // Every position the bar was put at.
  std::vector<int> Positions;
  int Steps = 0;
  int Max = 100;
  int Bar = 0;
  bool Shown = false;
};

// The progress sink of a run that makes recording windows: Windows holds
// them in the order made.
struct TRecordingProgressSink {
  std::vector<std::shared_ptr<TRecordingProgress>> Windows;
  // The sink to give the run; it refers to this object, which must outlive it.
  TProgressSink Sink() {
    return [this] {
      Windows.push_back(std::make_shared<TRecordingProgress>());
      return std::shared_ptr<IProgressWindow>(Windows.back());
    };
  }
};

}  // namespace testing_support
