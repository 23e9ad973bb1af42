#include "platform.hpp"
#include "osproc/osproc.hpp"
#include "win.hpp"

namespace fw::platform {

Status show_message(const MessageDialog& dialog) {
  UINT style = MB_OK | MB_SETFOREGROUND;
  switch (dialog.kind) {
    case DialogKind::Info: style |= MB_ICONINFORMATION; break;
    case DialogKind::Warning: style |= MB_ICONWARNING; break;
    case DialogKind::Error: style |= MB_ICONERROR; break;
  }
  // The box runs its own message loop on this thread; nobody waits for its answer.
  if (auto failed = osproc::run_detached([title = detail::wide(dialog.title), text = detail::wide(dialog.text), style] {
        MessageBoxW(nullptr, text.c_str(), title.c_str(), style);
      }))
    return err("cannot start the message box's thread: " + failed->message);
  return ok();
}

}  // namespace fw::platform
