/*
 * Puts a text on the Qt clipboard, first as Qt's own plain text and then as the bytes
 * ClipboardFormats makes for the system code page.
 */
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "dialogs/NClipboard.h"
#include "platform/CodePage.h"

void SetClipboardText(const std::string& text) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  for (const auto& [type, bytes] : ClipboardFormats(text, platform::SystemAnsiCodePage()))
    data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
  QGuiApplication::clipboard()->setMimeData(data);  // the clipboard takes ownership
}
