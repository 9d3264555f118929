// The change-PIN window: old, new and confirmation fields, and the keypad writing into
// whichever of them last had the focus.
#include <array>
#include <memory>
#include <span>

#include "Channel.h"
#include "Keypad.h"
#include "SecureEntryBuffer.h"
#include "Texts.h"
#include "VeltraUtil/GuardedCallback.h"
#include "WindowFrame.h"
#include "Windows.h"
#include "component/ComponentCodes.h"

namespace kora::dialog {
namespace {

// Row i of the grid gets kFieldLabels[i] and entries[i], and answerFields sends the fields in this
// same order.
constexpr Text kFieldLabels[] = {Text::oldPinLabel, Text::newPinLabel, Text::confirmPinLabel};

// The spans point straight into each entry's buffer and are not copies. answerPins must therefore
// run before the buffers are emptied.
void answerFields(const std::array<GtkWidget*, 3>& entries) {
    std::array<std::span<const char>, 3> fields;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entries[i]));
        // The length is in bytes, not characters; for non-ASCII text the two differ. answerPins
        // writes these byte counts into its header.
        fields[i] = std::span<const char>(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer));
    }
    answerPins(fields);
    // This comes after answerPins because the spans point into these buffers, so emptying them
    // first would send empty fields.
    for (GtkWidget* entry : entries) gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry)), 0, -1);
    finish(component::kOk);
}

} // namespace

void runChangePin(const Options& options) {
    const int language = options.language;
    // Closing the window through its frame answers the same as Cancel.
    WindowFrame frame = newWindowFrame(text(Text::changeCaption, language), [] { finish(component::kCancelled); });
    addRequesterLine(frame.content, options.origin, language);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    std::array<GtkWidget*, 3> entries{};
    // The slot is shared so the keypad's target lambda keeps it alive. The focus handlers get only
    // the raw pointer to it.
    auto focused = std::make_shared<GtkWidget*>(nullptr);
    for (int i = 0; i < 3; ++i) {
        GtkWidget* label = gtk_label_new(text(kFieldLabels[i], language));
        gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
        GtkWidget* entry = newSecretEntry();
        gtk_widget_set_hexpand(entry, TRUE);
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
        gtk_grid_attach(GTK_GRID(grid), label, 0, i, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), entry, 1, i, 1, 1);
        // The entry that gains focus becomes the keypad's target. Returning FALSE lets GTK's own
        // focus handling go on.
        g_signal_connect(entry, "focus-in-event",
                         G_CALLBACK(guarded([](GtkWidget* self, GdkEvent*, gpointer data) -> gboolean {
                             *static_cast<GtkWidget**>(data) = self;
                             return FALSE;
                         })),
                         focused.get());
        entries[static_cast<std::size_t>(i)] = entry;
    }
    *focused = entries[0];
    gtk_box_pack_start(GTK_BOX(frame.content), grid, FALSE, FALSE, 0);
    GtkWidget* warning = gtk_label_new(text(Text::changeCapsLockWarning, language));
    gtk_style_context_add_class(gtk_widget_get_style_context(warning), "error");
    // This keeps gtk_widget_show_all from showing the warning; only Keypad::showCapsLock makes it
    // visible.
    gtk_widget_set_no_show_all(warning, TRUE);
    gtk_box_pack_start(GTK_BOX(frame.content), warning, FALSE, FALSE, 0);
    // The target is read from the shared slot at every key press, so keys follow the last focused
    // field. The keypad is destroyed when this function returns, after the window.
    auto keypad = std::make_unique<Keypad>([focused] { return GTK_ENTRY(*focused); }, warning);
    gtk_box_pack_start(GTK_BOX(frame.content), keypad->widget(), FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_box_pack_end(GTK_BOX(frame.content), row, FALSE, FALSE, 0);
    addButton(row, text(Text::ok, language), [entries] { answerFields(entries); }, true);
    addButton(row, text(Text::cancel, language), [] { finish(component::kCancelled); });
    // The focus starts in the old-PIN field.
    presentWindow(frame.window, entries[0]);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

} // namespace kora::dialog
