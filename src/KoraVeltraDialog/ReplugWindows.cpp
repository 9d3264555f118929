// The re-plug window (its phase and seconds come from the component), the closing
// please-wait countdown and the confirm-inserted box.
#include <sstream>
#include <string>

#include "Channel.h"
#include "Texts.h"
#include "VeltraUtil/GuardedCallback.h"
#include "WindowFrame.h"
#include "Windows.h"
#include "component/ComponentCodes.h"
#include "dialogs/DialogProtocol.h"

namespace kora::dialog {
namespace {

// Bits 0x30000 of the mode select the texts. Exactly 0x20000 selects the insert-only texts; any
// other value there selects the re-plug texts.
constexpr int kModeInsertOnly = 0x20000;
// Any phase number other than 1 shows the insert message and picture.
constexpr int kRemovePhase = 1;
constexpr int kIconSize = 64;

struct PhaseView {
    GtkWidget* picture;
    GtkWidget* message;
    GtkWidget* seconds;
};

// A negative count, such as the -1 before the first command, clears the label.
void showSeconds(GtkWidget* label, int seconds) {
    gtk_label_set_text(GTK_LABEL(label), seconds >= 0 ? std::to_string(seconds).c_str() : "");
}

void showPhase(const PhaseView& view, int mode, int language, int phase, int seconds) {
    // For example, mode 0x20000 with phase 1 shows insertRemoveFirst, and mode 0x10000 with phase
    // 0 shows replugInsertAfter.
    const bool insertOnly = (mode & 0x30000) == kModeInsertOnly;
    const bool remove = phase == kRemovePhase;
    const Text message = insertOnly ? (remove ? Text::insertRemoveFirst : Text::insertInsert)
                                    : (remove ? Text::replugRemoveFirst : Text::replugInsertAfter);
    gtk_label_set_text(GTK_LABEL(view.message), text(message, language));
    gtk_image_set_from_icon_name(GTK_IMAGE(view.picture), pictureIcon(remove ? Picture::remove : Picture::insert),
                                 GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(view.picture), kIconSize);
    showSeconds(view.seconds, seconds);
}

PhaseView newPhaseView(GtkWidget* content) {
    // The widgets start empty and are filled by showPhase.
    PhaseView view{gtk_image_new(), gtk_label_new(""), gtk_label_new("")};
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), view.picture, FALSE, FALSE, 0);
    gtk_label_set_line_wrap(GTK_LABEL(view.message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(view.message), 36);
    gtk_label_set_xalign(GTK_LABEL(view.message), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), view.message, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
    PangoAttrList* large = pango_attr_list_new();
    // The seconds counter is drawn at 1.6 times the normal size and bold.
    pango_attr_list_insert(large, pango_attr_scale_new(1.6));
    pango_attr_list_insert(large, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(view.seconds), large);
    pango_attr_list_unref(large);
    gtk_box_pack_start(GTK_BOX(content), view.seconds, FALSE, FALSE, 0);
    return view;
}

// Returns the Cancel button so the caller can give it the initial focus.
GtkWidget* newCancelRow(GtkWidget* content, int language) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* cancel = addButton(row, text(Text::cancel, language), [] { finish(component::kCancelled); }, true);
    gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
    return cancel;
}

// The timer holds this object's address; it lives on runPleaseWait's stack.
struct Countdown {
    GtkWidget* label;
    int left;
};

gboolean tick(gpointer data) {
    auto* countdown = static_cast<Countdown*>(data);
    // Decrements before checking. With 3 seconds, the label shows 3, then 2 after one second and 1
    // after two, and the third tick finishes with kOk.
    if (--countdown->left <= 0) {
        finish(component::kOk);
        return G_SOURCE_REMOVE;
    }
    showSeconds(countdown->label, countdown->left);
    return G_SOURCE_CONTINUE;
}

} // namespace

void runReplug(const Options& options) {
    const int language = options.language;
    // The window has an empty title.
    WindowFrame frame = newWindowFrame("", [] { finish(component::kCancelled); });
    const PhaseView view = newPhaseView(frame.content);
    GtkWidget* cancel = newCancelRow(frame.content, language);
    // Shows the insert phase with no seconds until the first command arrives.
    showPhase(view, options.mode, language, 0, -1);
    // The lambda keeps copies of view and options, because watchCommands keeps it for the rest of
    // the program. End of input quits the main loop, so the component closes this window by
    // closing the pipe.
    watchCommands([view, options](const std::string& line) {
        std::istringstream words(line);
        std::string word;
        int phase = 0, seconds = -1;
        // Expects lines like "<kShow> 1 12". A different first word, or a missing or unreadable
        // number, leaves the window unchanged.
        if (words >> word >> phase >> seconds && word == dialogs::protocol::kShow)
            showPhase(view, options.mode, options.language, phase, seconds);
    });
    presentWindow(frame.window, cancel);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

void runPleaseWait(const Options& options) {
    const int language = options.language;
    WindowFrame frame = newWindowFrame("", [] { finish(component::kCancelled); });
    GtkWidget* message = gtk_label_new(text(Text::pleaseWait, language));
    gtk_box_pack_start(GTK_BOX(frame.content), message, FALSE, FALSE, 0);
    GtkWidget* seconds = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(frame.content), seconds, FALSE, FALSE, 0);
    GtkWidget* cancel = newCancelRow(frame.content, language);
    Countdown countdown{seconds, options.seconds};
    showSeconds(seconds, countdown.left);
    // With zero or negative seconds, "<kResult> 0" is written straight away. The window is not
    // presented and the main loop does not run.
    if (countdown.left <= 0) return (void)answer(std::string(dialogs::protocol::kResult) + " 0");
    // A millisecond timer: g_timeout_add_seconds fires on whole-second marks of its own,
    // so its first tick could come almost a second early and the box close too soon.
    g_timeout_add(1000, guarded<tick>(), &countdown);
    // countdown must outlive the timer, and gtk_main returns before this frame ends.
    presentWindow(frame.window, cancel);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

void runConfirmInserted(const Options& options) {
    // Passing the text through "%s" keeps any '%' in it from being read as a format directive.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                            text(Text::confirmInserted, options.language));
    gtk_window_set_title(GTK_WINDOW(box), "");
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    // GtkDialog emits "response" for the OK button and also when the box is closed, so either way
    // the answer is kOk.
    g_signal_connect(box, "response",
                     G_CALLBACK(guarded([](GtkDialog*, gint, gpointer) { finish(component::kOk); })),
                     nullptr);
    // Writes "ready" once the box becomes the active window; answerReady ignores any later
    // activation.
    g_signal_connect(box, "notify::is-active", G_CALLBACK(guarded([](GObject* window, GParamSpec*, gpointer) {
                         if (gtk_window_is_active(GTK_WINDOW(window))) answerReady();
                     })),
                     nullptr);
    // nullptr leaves the focus to the dialog itself.
    presentWindow(box, nullptr);
    gtk_main();
    gtk_widget_destroy(box);
}

} // namespace kora::dialog
