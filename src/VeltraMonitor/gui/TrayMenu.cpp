/*
 * Builds a fresh GTK menu from one read of monitorState(). Each item carries its command number in
 * the signal's user-data pointer, and when activated it only posts that number through onActivate,
 * so the command itself runs wherever the queue is read. Check marks show the state at build time,
 * and a change shows only in a menu built afterwards. The menu is returned floating, for
 * TrayIcon::setMenu to take.
 */
#include "VeltraUtil/GuardedCallback.h"
#include "gui/TrayMenu.h"

#include "CommandQueue.h"
#include "Commands.h"
#include "MonitorState.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

// The command number travels inside the pointer, with GINT_TO_POINTER in and GPOINTER_TO_INT out;
// there is no memory behind it.
void onActivate(GtkMenuItem*, gpointer id) { postCommand(GPOINTER_TO_INT(id)); }

GtkWidget* commandItem(GtkWidget* menu, MonitorText text, Command command) {
    GtkWidget* item = gtk_menu_item_new_with_label(monitorText(text));
    g_signal_connect(item, "activate", G_CALLBACK(guarded<onActivate>()), GINT_TO_POINTER(static_cast<int>(command)));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// This int overload also serves the language entries, whose commands come as
// language.monitorCommand rather than as Command values.
void checkItem(GtkWidget* menu, const char* label, int command, bool checked) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(label);
    // Set before the signal is connected, so building the menu runs no command.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    g_signal_connect(item, "activate", G_CALLBACK(guarded<onActivate>()), GINT_TO_POINTER(command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void checkItem(GtkWidget* menu, MonitorText text, Command command, bool checked) {
    checkItem(menu, monitorText(text), static_cast<int>(command), checked);
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

} // namespace

GtkWidget* buildTrayMenu() {
    const auto& state = monitorState();
    GtkWidget* menu = gtk_menu_new();
    if (state.serviceRunning) {
        commandItem(menu, MonitorText::stop, Command::stop);
        commandItem(menu, MonitorText::restart, Command::restart);
    } else {
        commandItem(menu, MonitorText::start, Command::start);
    }

    // One check item per kLanguages entry; only the entry equal to the current uiLanguage starts
    // checked. Once attached, the submenu belongs to languageItem.
    GtkWidget* languages = gtk_menu_new();
    for (const auto& language : kLanguages) {
        checkItem(languages, languageNameText(language.id), language.monitorCommand, state.uiLanguage == language.id);
    }
    GtkWidget* languageItem = gtk_menu_item_new_with_label(monitorText(MonitorText::language));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(languageItem), languages);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), languageItem);

    checkItem(menu, MonitorText::systemHint, Command::systemHint, !state.silentMode);
    commandItem(menu, MonitorText::about, Command::about);
    if (state.debugMode) {
        separator(menu);
        checkItem(menu, MonitorText::screenshots, Command::screenshots, state.screenshotMode);
        commandItem(menu, MonitorText::turnOffDebugMode, Command::debugOffMenu);
    }
    separator(menu);
    commandItem(menu, MonitorText::quit, Command::quit);
    gtk_widget_show_all(menu);
    return menu;
}

} // namespace kora::monitor
