#pragma once
// A text buffer for password fields that keeps its text in one memory block locked in
// memory (where the system allows it) and wiped whenever text leaves it, at most
// 259 bytes.
#include <gtk/gtk.h>

namespace kora::dialog {

[[nodiscard]] GtkEntryBuffer* newSecureEntryBuffer();
// A password field on such a buffer: '*' for each character, Enter activates the
// window's default button.
[[nodiscard]] GtkWidget* newSecretEntry();

} // namespace kora::dialog
