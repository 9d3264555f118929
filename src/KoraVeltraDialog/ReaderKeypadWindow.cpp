// The window shown while the card takes its PIN from the reader's own keypad: it asks
// for nothing and only tells the person where to type, naming the reader and the
// requesting page. Cancel answers 5070; the component closes it by ending its input.
#include "Texts.h"
#include "WindowFrame.h"
#include "Windows.h"
#include "component/ComponentCodes.h"

namespace kora::dialog {
namespace {

constexpr int kIconSize = 64;
constexpr int kMessageChars = 36;

GtkWidget* newPlainLabel(const std::string& text) {
    // gtk_label_new takes the text as it is: no markup, no mnemonic.
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

} // namespace

void runReaderKeypad(const Options& options) {
    const int language = options.language;
    WindowFrame frame =
        newWindowFrame(text(Text::readerKeypadCaption, language), [] { finish(component::kCancelled); });
    addRequesterLine(frame.content, options.origin, language);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* picture = gtk_image_new_from_icon_name("input-dialpad-symbolic", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(picture), kIconSize);
    gtk_box_pack_start(GTK_BOX(row), picture, FALSE, FALSE, 0);
    GtkWidget* message = newPlainLabel(text(Text::readerKeypadMessage, language));
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), kMessageChars);
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(message), bold);
    pango_attr_list_unref(bold);
    gtk_box_pack_start(GTK_BOX(row), message, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(frame.content), row, FALSE, FALSE, 0);

    if (!options.reader.empty()) {
        GtkWidget* reader = newPlainLabel(std::string(text(Text::readerName, language)) + options.reader);
        gtk_label_set_single_line_mode(GTK_LABEL(reader), TRUE);
        gtk_box_pack_start(GTK_BOX(frame.content), reader, FALSE, FALSE, 0);
    }

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_box_pack_end(GTK_BOX(frame.content), buttons, FALSE, FALSE, 0);
    GtkWidget* cancel = addButton(
        buttons, text(Text::cancel, language), [] { finish(component::kCancelled); }, true);
    presentWindow(frame.window, cancel);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

} // namespace kora::dialog
