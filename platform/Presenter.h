// The one seam through which the program talks to a person: message boxes,
// questions, input boxes and modal dialogs. Three presenters exist: the Qt one
// (platform_ui) with real windows, the console one that never blocks and takes
// the safe answer, and the scripted one that tests fill with answers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Message box styles and results, with their usual values.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_TYPEMASK = 0xF,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONMASK = 0xF0,
  MB_DEFBUTTON2 = 0x100,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The answer nobody can regret for a box of that style: Cancel, No or Abort;
// OK for a box that only informs.
int SafeAnswer(unsigned flags);

// The text for a terminal: its line breaks (CR LF, LF CR, a lone CR or LF)
// become single line feeds, so that a carriage return meant as a line break
// does not send the cursor back over the line.
std::string ConsoleText(const std::string& text);

class IPresenter {
 public:
  virtual ~IPresenter() = default;
  // Shows a modal message box; returns the pressed button's identifier.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // Asks for a line of text; false when cancelled. Secret input is not echoed.
  virtual bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                        bool secret) = 0;
  // Runs a modal dialog of the program. showQt runs it with real windows and
  // returns its result; presenters without windows return their own answer
  // (the console one: safeAnswer). kind names the dialog for scripts and logs,
  // text is what it says.
  virtual int ShowModal(const std::string& kind, const std::string& text,
                        const std::function<int()>& showQt, int safeAnswer) = 0;
};

// The presenter in force; the console presenter until another is set.
IPresenter& Presenter();
// Replaces the presenter in force (null puts the console presenter back);
// returns the one set before (null when none was). The program sets it
// through its window factory (dialogs/WindowFactory.h), which is a presenter.
std::shared_ptr<IPresenter> SetPresenter(std::shared_ptr<IPresenter> presenter);

// Writes messages to standard error (ConsoleText) and, as they are, to its
// log sink; answers every question with the safe answer and never blocks.
class TConsolePresenter : public IPresenter {
 public:
  explicit TConsolePresenter(std::function<void(const std::string&)> log = nullptr)
      : FLog(std::move(log)) {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                bool secret) override;
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override;

 private:
  void Say(const std::string& line);
  std::function<void(const std::string&)> FLog;
};

// Records what the program shows and answers from a queue that a test fills;
// with the queue empty it takes the safe answer. Thread-safe.
class TScriptedPresenter : public IPresenter {
 public:
  struct TShown {
    std::string Kind;  // "MessageBox", "InputBox" or the dialog's kind
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
  };
  void QueueAnswer(int answer);
  void QueueInput(const std::string& value);  // an accepted input box
  std::vector<TShown> Shown() const;

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                bool secret) override;
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override;

 private:
  int NextAnswer(int safeAnswer);
  mutable std::mutex FLock;
  std::deque<int> FAnswers;
  std::deque<std::string> FInputs;
  std::vector<TShown> FShown;
};

}  // namespace platform
