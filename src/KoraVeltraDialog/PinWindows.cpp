// The signing PIN window (keypad) and the card login PIN window (plain).
#include <array>
#include <memory>
#include <span>

#include "Channel.h"
#include "Keypad.h"
#include "SecureEntryBuffer.h"
#include "Texts.h"
#include "WindowFrame.h"
#include "Windows.h"
#include "component/ComponentCodes.h"

namespace kora::dialog {
namespace {

// Sends the field's text and empties it (the buffer wipes what leaves it).
void answerEntry(GtkWidget* entry) {
    // The span points into the buffer, so the answer has to be written before the buffer is
    // emptied below.
    GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
    const std::array<std::span<const char>, 1> fields{
        std::span<const char>(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer))};
    answerPins(fields);
    gtk_entry_buffer_delete_text(buffer, 0, -1);
    finish(component::kOk);
}

// The label stays hidden when the window is shown; only the keypad's showCapsLock makes it
// visible.
GtkWidget* newWarningLabel(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_class(style, "error");
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

// pack_end places the row at the bottom, under everything packed from the start. Homogeneous gives
// the buttons equal widths.
GtkWidget* newButtonRow(GtkWidget* content) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
    return row;
}

} // namespace

void runSigningPin(const Options& options) {
    const int language = options.language;
    // Closing the window through its frame answers the same as Cancel.
    WindowFrame frame = newWindowFrame(text(Text::signingCaption, language), [] { finish(component::kCancelled); });
    addRequesterLine(frame.content, options.origin, language);
    GtkWidget* entry = newSecretEntry();
    gtk_box_pack_start(GTK_BOX(frame.content), entry, FALSE, FALSE, 0);
    GtkWidget* warning = newWarningLabel(text(Text::capsLockWarning, language));
    gtk_box_pack_start(GTK_BOX(frame.content), warning, FALSE, FALSE, 0);
    // The target is always this one entry. The keypad is destroyed when the function returns, and
    // its destructor removes the Caps Lock timer.
    auto keypad = std::make_unique<Keypad>([entry] { return GTK_ENTRY(entry); }, warning);
    gtk_box_pack_start(GTK_BOX(frame.content), keypad->widget(), FALSE, FALSE, 0);
    GtkWidget* row = newButtonRow(frame.content);
    addButton(row, text(Text::ok, language), [entry] { answerEntry(entry); }, true);
    addButton(row, text(Text::cancel, language), [] { finish(component::kCancelled); });
    presentWindow(frame.window, entry);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

// Unlike the signing window, this one has no keypad and no Caps Lock warning.
void runLoginPin(const Options& options) {
    const int language = options.language;
    WindowFrame frame = newWindowFrame(text(Text::loginCaption, language), [] { finish(component::kCancelled); });
    addRequesterLine(frame.content, options.origin, language);
    // A frame with no title draws only a border around the label and the field.
    GtkWidget* group = gtk_frame_new(nullptr);
    GtkWidget* fields = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(fields), 10);
    GtkWidget* label = gtk_label_new(text(Text::loginLabel, language));
    GtkWidget* entry = newSecretEntry();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
    // Wide enough for the longest caption (Japanese, with its English part) in the title bar.
    constexpr int kLoginWindowWidth = 620;
    // Fixes the content width; -1 leaves the height to the content.
    gtk_widget_set_size_request(frame.content, kLoginWindowWidth, -1);
    // The label's mnemonic moves the focus to the entry.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_box_pack_start(GTK_BOX(fields), label, FALSE, FALSE, 0);
    // The entry takes all of the row's remaining width.
    gtk_box_pack_start(GTK_BOX(fields), entry, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(group), fields);
    gtk_box_pack_start(GTK_BOX(frame.content), group, FALSE, FALSE, 0);
    GtkWidget* row = newButtonRow(frame.content);
    addButton(row, text(Text::ok, language), [entry] { answerEntry(entry); }, true);
    addButton(row, text(Text::cancel, language), [] { finish(component::kCancelled); });
    presentWindow(frame.window, entry);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

} // namespace kora::dialog
