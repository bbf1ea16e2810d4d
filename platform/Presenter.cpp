/*
 * Keeps the process's current presenter, the object that messages and questions go through, and
 * supplies two that need no window. The console one writes to stderr and an optional log and
 * answers at once with the safe choice. The scripted one records what was shown and plays back
 * queued answers, falling back on the safe choice when the queue is empty; FLock guards its queues
 * and its record.
 */
#include "platform/Presenter.h"

#include <cstdio>

namespace platform {

namespace {

std::mutex presenterLock;
std::shared_ptr<IPresenter> currentPresenter;

}  // namespace

// Masking drops the icon and default-button bits, so MB_YESNO with an icon still gives IDNO, as
// that box has no Cancel.
int SafeAnswer(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OK:
      return IDOK;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;  // OK/Cancel, Yes/No/Cancel, Retry/Cancel
  }
}

std::string ConsoleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += '\n';
    // A pair of different breaks is one line break.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // "a\r\n\nb" gives two breaks: CR LF is taken as one and the next LF as another. "\n\n" stays
    // two, being equal characters.
    if ((next == '\r' || next == '\n') && next != c) ++i;
  }
  return out;
}

IPresenter& Presenter() {
  std::lock_guard<std::mutex> guard(presenterLock);
  if (!currentPresenter) currentPresenter = std::make_shared<TConsolePresenter>();
  // The reference holds no share of ownership, so it is valid only while somebody still owns that
  // presenter.
  return *currentPresenter;
}

std::shared_ptr<IPresenter> SetPresenter(std::shared_ptr<IPresenter> presenter) {
  std::lock_guard<std::mutex> guard(presenterLock);
  // After the swap the parameter holds the former presenter, which goes back to the caller.
  // Setting null makes the next Presenter() call create a console one.
  std::swap(currentPresenter, presenter);
  return presenter;
}

void TConsolePresenter::Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", ConsoleText(line).c_str());
  std::fflush(stderr);
  if (FLog) FLog(line);
}

int TConsolePresenter::MessageBox(const std::string& text, const std::string& caption,
                                  unsigned flags) {
  Say(caption.empty() ? text : caption + ": " + text);
  return SafeAnswer(flags);
}

bool TConsolePresenter::InputBox(const std::string& caption, const std::string& prompt,
                                 std::string& value, bool secret) {
  Say(caption + ": " + prompt + " (без окон ответить некому: ввод отменён)");
  return false;
}

int TConsolePresenter::ShowModal(const std::string& kind, const std::string& text,
                                 const std::function<int()>& showQt, int safeAnswer) {
  // showQt is not called here, so no window code runs.
  Say(text);
  return safeAnswer;
}

void TScriptedPresenter::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> guard(FLock);
  FAnswers.push_back(answer);
}

void TScriptedPresenter::QueueInput(const std::string& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FInputs.push_back(value);
}

std::vector<TScriptedPresenter::TShown> TScriptedPresenter::Shown() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FShown;
}

// Called with FLock held; locking it again here would deadlock.
int TScriptedPresenter::NextAnswer(int safeAnswer) {
  if (FAnswers.empty()) return safeAnswer;
  int answer = FAnswers.front();
  FAnswers.pop_front();
  return answer;
}

int TScriptedPresenter::MessageBox(const std::string& text, const std::string& caption,
                                   unsigned flags) {
  std::lock_guard<std::mutex> guard(FLock);
  FShown.push_back({"MessageBox", text, caption, flags});
  return NextAnswer(SafeAnswer(flags));
}

bool TScriptedPresenter::InputBox(const std::string& caption, const std::string& prompt,
                                  std::string& value, bool secret) {
  std::lock_guard<std::mutex> guard(FLock);
  FShown.push_back({"InputBox", prompt, caption, 0});
  // No queued input means cancelled, and value keeps what the caller put in.
  if (FInputs.empty()) return false;
  value = FInputs.front();
  FInputs.pop_front();
  return true;
}

int TScriptedPresenter::ShowModal(const std::string& kind, const std::string& text,
                                  const std::function<int()>& showQt, int safeAnswer) {
  std::lock_guard<std::mutex> guard(FLock);
  FShown.push_back({kind, text, "", 0});
  return NextAnswer(safeAnswer);
}

}  // namespace platform
