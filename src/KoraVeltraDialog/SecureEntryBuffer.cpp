/*
 * Defines a GtkEntryBuffer subclass whose text lives in one fixed 1024-byte block that is
 * allocated zeroed and, when mlock succeeds, locked into RAM. GTK reaches the text only through
 * the four class hooks set in initClass. Insertions are clipped to the protocol's PIN byte limit
 * and spliced in place. Deletions close the gap and wipe the freed tail. finalize wipes the whole
 * block before unlocking and freeing it. bytes and characters are kept in step, so getText and
 * getLength answer without rescanning. newSecretEntry wraps such a buffer in a masked password
 * entry.
 */
#include "SecureEntryBuffer.h"

#include <cstring>

#include <sys/mman.h>

#include "VeltraUtil/HeapText.h"
#include "dialogs/DialogProtocol.h"

namespace {

// Size of the fixed block; insertText caps the text at kMaxPinBytes, and the terminator written at
// text[bytes] must still fit inside the block.
constexpr gsize kCapacity = 1024; // bytes held, more than the longest PIN

// parent must stay the first member, because self() and the GObject casts reinterpret the instance
// pointer as this struct. bytes counts UTF-8 bytes before the terminator, characters counts code
// points, and locked records whether mlock succeeded.
struct SecureEntryBuffer {
    GtkEntryBuffer parent;
    char* text;
    gsize bytes;
    guint characters;
    bool locked;
};
struct SecureEntryBufferClass {
    GtkEntryBufferClass parent_class;
};

// Saved in initClass so that finalize can chain up to GtkEntryBuffer's finalize.
GObjectClass* parentClass = nullptr;

SecureEntryBuffer* self(GtkEntryBuffer* buffer) { return reinterpret_cast<SecureEntryBuffer*>(buffer); }

// Returns the live block rather than a copy; bytes may be null when the caller only wants the
// text.
const gchar* getText(GtkEntryBuffer* buffer, gsize* bytes) {
    if (bytes) *bytes = self(buffer)->bytes;
    return self(buffer)->text;
}

guint getLength(GtkEntryBuffer* buffer) { return self(buffer)->characters; }

guint insertText(GtkEntryBuffer* buffer, guint position, const gchar* chars, guint count) {
    SecureEntryBuffer* b = self(buffer);
    // Byte length of the first count UTF-8 characters; for example "é" with count 1 gives 2.
    gsize adding = static_cast<gsize>(g_utf8_offset_to_pointer(chars, count) - chars);
    // Drops characters from the end until the insertion fits the PIN limit, so a paste is
    // truncated on a character boundary; if nothing fits, the buffer is left untouched and 0 is
    // returned.
    while (count > 0 && b->bytes + adding > kora::dialogs::protocol::kMaxPinBytes) {
        --count;
        adding = static_cast<gsize>(g_utf8_offset_to_pointer(chars, count) - chars);
    }
    if (count == 0) return 0;
    // GTK may pass a position past the end; clamping it turns the insert into an append.
    if (position > b->characters) position = b->characters;
    const gsize at = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position) - b->text);
    // Shifts the tail, without its terminator, right by adding bytes; the terminator is written
    // again below at the new end.
    std::memmove(b->text + at + adding, b->text + at, b->bytes - at);
    std::memcpy(b->text + at, chars, adding);
    b->bytes += adding;
    b->text[b->bytes] = '\0';
    b->characters += count;
    // The signal reports the possibly reduced count, so the entry's cursor matches what was
    // actually stored.
    gtk_entry_buffer_emit_inserted_text(buffer, position, chars, count);
    return count;
}

guint deleteText(GtkEntryBuffer* buffer, guint position, guint count) {
    SecureEntryBuffer* b = self(buffer);
    // Clamps the range: position 5 and count 10 on an 8-character text delete the 3 characters 5
    // to 7.
    if (position > b->characters) position = b->characters;
    if (position + count > b->characters) count = b->characters - position;
    if (count == 0) return 0;
    const gsize start = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position) - b->text);
    const gsize end = static_cast<gsize>(g_utf8_offset_to_pointer(b->text, position + count) - b->text);
    std::memmove(b->text + start, b->text + end, b->bytes - end);
    b->bytes -= end - start;
    // After the gap closes, the bytes from the new end up to the block's end still hold old
    // characters, so they are wiped here.
    kora::secureWipe(b->text + b->bytes, kCapacity - b->bytes);
    b->characters -= count;
    gtk_entry_buffer_emit_deleted_text(buffer, position, count);
    return count;
}

void finalize(GObject* object) {
    SecureEntryBuffer* b = reinterpret_cast<SecureEntryBuffer*>(object);
    // Wiped before unlocking and freeing, so the PIN is cleared before the block goes back to the
    // allocator.
    kora::secureWipe(b->text, kCapacity);
    if (b->locked) munlock(b->text, kCapacity);
    g_free(b->text);
    parentClass->finalize(object);
}

void initInstance(GTypeInstance* instance, gpointer) {
    SecureEntryBuffer* b = reinterpret_cast<SecureEntryBuffer*>(instance);
    b->text = static_cast<char*>(g_malloc0(kCapacity));
    // mlock can fail, for example under a memory-lock limit; the buffer then works unlocked and
    // finalize skips munlock.
    b->locked = mlock(b->text, kCapacity) == 0;
    b->bytes = 0;
    b->characters = 0;
}

void initClass(gpointer klass, gpointer) {
    parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    GTK_ENTRY_BUFFER_CLASS(klass)->get_text = getText;
    GTK_ENTRY_BUFFER_CLASS(klass)->get_length = getLength;
    GTK_ENTRY_BUFFER_CLASS(klass)->insert_text = insertText;
    GTK_ENTRY_BUFFER_CLASS(klass)->delete_text = deleteText;
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

GType secureEntryBufferType() {
    // Registered once, on the first call; a function-local static makes that initialization
    // thread-safe.
    static const GType type = g_type_register_static_simple(
        GTK_TYPE_ENTRY_BUFFER, "KoraSecureEntryBuffer", sizeof(SecureEntryBufferClass), initClass,
        sizeof(SecureEntryBuffer), initInstance, GTypeFlags{});
    return type;
}

} // namespace

namespace kora::dialog {

GtkEntryBuffer* newSecureEntryBuffer() {
    return GTK_ENTRY_BUFFER(g_object_new(secureEntryBufferType(), nullptr));
}

GtkWidget* newSecretEntry() {
    GtkEntryBuffer* buffer = newSecureEntryBuffer();
    GtkWidget* entry = gtk_entry_new_with_buffer(buffer);
    // The entry holds its own reference, so dropping ours leaves the buffer owned by the entry.
    g_object_unref(buffer);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(entry), '*');
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    return entry;
}

} // namespace kora::dialog
