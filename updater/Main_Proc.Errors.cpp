/*
 * Rethrows a caught exception to learn its type, which picks the user's text and keeps a silent
 * abort off the screen.
 */
#include "updater/Main_Proc.Errors.h"

#include "common/BootLog.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "session/NServerMain.Replies.h"

std::string ErrorTextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return GetErrorText(e);
  } catch (...) {
    return "Неизвестная ошибка";
  }
}

void ShowException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::EAbort&) {
    return;
  } catch (...) {
  }
  // Errors other than EAbort fall through the empty handler to here.
  ShowAppMessage(ErrorTextOf(error), platform::MB_ICONERROR);
}
