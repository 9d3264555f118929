// The graphic verification code window: six characters drawn one by one with a random
// face, size, slant and dark colour; the field, OK, Cancel and "renew" in the four cells
// of a 2x2 grid (in random cells when asked). The code is compared here, without regard
// to case, and only the result leaves the program.
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <pango/pangocairo.h>

#include "Channel.h"
#include "CodeName.h"
#include "RandomDraw.h"
#include "Texts.h"
#include "VeltraUtil/GuardedCallback.h"
#include "WindowFrame.h"
#include "Windows.h"
#include "component/ComponentCodes.h"

namespace kora::dialog {
namespace {

// The number of glyphs drawn, the number of typed characters compared, and the field's maximum
// length.
constexpr int kCodeLength = 6;
// Each glyph is centred in its own column, which makes the picture 6 × 60 = 360 pixels wide.
constexpr int kCellWidth = 60;
constexpr int kPictureHeight = 90;

// Each bit set in the options' alphabet selector adds that part's characters.
struct AlphabetPart {
    int bit;
    const char* characters;
};
// Characters that are easy to tell apart on screen.
constexpr AlphabetPart kAlphabet[] = {
    {0x1, "23456789"},
    {0x2, "abdefghkmnpqrstuvwxyz"},
    {0x4, "ABCDEFGHKLMPQRSUVWXYZ"},
};
// These are handed to Pango as family names; when a face is not installed, Pango draws with a
// substitute.
constexpr const char* kFaces[] = {"Arial", "Monotype Corsiva", "Arial Narrow", "Comic Sans MS", "Impact",
                                  "Serif", "Monospace"};
// randomBelow(16) yields 0 to 15.
constexpr int kMinHeight = 24, kHeightRange = 16; // 24 to 39 pixels
constexpr int kMinSlant = -20, kSlantRange = 40;  // -20 to +19 degrees

struct Glyph {
    char character;
    const char* face;
    int height;
    int slant;
    double red, green, blue;
};

// The drawing handler and the buttons' lambdas hold this object's address. It lives on
// runVerificationCode's stack, so it is valid only while that function runs.
struct CodeState {
    std::string alphabet;
    std::array<Glyph, kCodeLength> glyphs{};
    GtkWidget* picture = nullptr;
    GtkWidget* entry = nullptr;

    void draw() {
        for (auto& glyph : glyphs) {
            // alphabet is never empty, because alphabetOf falls back to all three parts.
            glyph.character = alphabet[randomBelow(static_cast<std::uint32_t>(alphabet.size()))];
            glyph.face = kFaces[randomBelow(std::size(kFaces))];
            glyph.height = kMinHeight + static_cast<int>(randomBelow(kHeightRange));
            glyph.slant = kMinSlant + static_cast<int>(randomBelow(kSlantRange));
            // Red and blue reach at most 149/255 and green at most 49/255, so every glyph stays
            // dark against the pale background painted in drawCode.
            glyph.red = randomBelow(150) / 255.0;
            glyph.green = randomBelow(50) / 255.0;
            glyph.blue = randomBelow(150) / 255.0;
        }
        // On the first call the picture does not exist yet, so only the glyphs change. On later
        // calls the picture is redrawn and renamed for the accessibility bus.
        if (picture) {
            gtk_widget_queue_draw(picture);
            std::string code;
            for (const auto& glyph : glyphs) code += glyph.character;
            nameCodePicture(picture, code.c_str());
        }
    }
    // Fewer than six characters fail. Only the first six are compared, ignoring ASCII case, so
    // "aB3xyz" matches a drawn "Ab3XYZ".
    bool matches(const char* typed) const {
        if (std::strlen(typed) < kCodeLength) return false;
        for (int i = 0; i < kCodeLength; ++i)
            if (g_ascii_tolower(typed[i]) != g_ascii_tolower(glyphs[static_cast<std::size_t>(i)].character))
                return false;
        return true;
    }
};

std::string alphabetOf(int selector) {
    // A selector with none of the three low bits set, such as 0 or 0x8, selects all parts. For
    // example, 0x5 gives the digits followed by the capitals.
    if ((selector & 0x7) == 0) selector = 0x7;
    std::string characters;
    for (const auto& part : kAlphabet)
        if (selector & part.bit) characters += part.characters;
    return characters;
}

gboolean drawCode(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto* state = static_cast<const CodeState*>(data);
    // The vertical centre comes from the allocated height, while the horizontal positions stay
    // fixed to the 60-pixel columns.
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.93, 0.95, 0.98);
    cairo_paint(cr);
    for (int i = 0; i < kCodeLength; ++i) {
        const Glyph& glyph = state->glyphs[static_cast<std::size_t>(i)];
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, glyph.face);
        pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
        pango_font_description_set_absolute_size(font, glyph.height * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        const char text[2] = {glyph.character, '\0'};
        pango_layout_set_text(layout, text, 1);
        int width = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout, &width, &textHeight);
        cairo_save(cr);
        // For example, glyph 2 is centred at x = 2 × 60 + 30 = 150.
        cairo_translate(cr, i * kCellWidth + kCellWidth / 2.0, height / 2.0);
        // Translating first makes the rotation turn about the glyph's centre; the slant is
        // converted from degrees to radians.
        cairo_rotate(cr, glyph.slant * G_PI / 180.0);
        // Moving back by half the layout's size centres the text on the rotated origin.
        cairo_move_to(cr, -width / 2.0, -textHeight / 2.0);
        cairo_set_source_rgb(cr, glyph.red, glyph.green, glyph.blue);
        pango_cairo_show_layout(cr, layout);
        // This undoes the translation and rotation before the next glyph.
        cairo_restore(cr);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    return TRUE;
}

void confirm(CodeState& state) {
    const char* typed = gtk_entry_get_text(GTK_ENTRY(state.entry));
    if (typed == nullptr || *typed == '\0') return; // OK with an empty field does nothing
    // Any non-empty mismatch ends the window with kWrongVerificationCode; this window gives no
    // second attempt.
    finish(state.matches(typed) ? component::kOk : component::kWrongVerificationCode);
}

} // namespace

void runVerificationCode(const Options& options) {
    const int language = options.language;
    CodeState state;
    state.alphabet = alphabetOf(options.alphabet);
    // Fills the glyphs before the picture exists; nameCodePicture is not called yet.
    state.draw();
    WindowFrame frame = newWindowFrame(text(Text::codeCaption, language), [] { finish(component::kCancelled); });
    state.picture = gtk_drawing_area_new();
    gtk_widget_set_size_request(state.picture, kCodeLength * kCellWidth, kPictureHeight);
    g_signal_connect(state.picture, "draw", G_CALLBACK(guarded<drawCode>()), &state);
    state.draw(); // again, now that the picture exists
    gtk_box_pack_start(GTK_BOX(frame.content), state.picture, FALSE, FALSE, 0);

    state.entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(state.entry), kCodeLength);
    gtk_entry_set_activates_default(GTK_ENTRY(state.entry), TRUE);
    // The index is the control's identity: 0 is the field, 1 OK, 2 Cancel and 3 renew.
    GtkWidget* cells[4] = {state.entry, nullptr, nullptr, nullptr};
    // A temporary parent, used only because addButton packs into a box.
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0); // for addButton
    cells[1] = addButton(holder, text(Text::ok, language), [&state] { confirm(state); }, true);
    cells[2] = addButton(holder, text(Text::cancel, language), [] { finish(component::kCancelled); });
    // Draws new glyphs and empties the field, so an earlier attempt cannot be matched against the
    // new picture.
    cells[3] = addButton(holder, text(Text::codeRenew, language), [&state] {
        state.draw();
        gtk_entry_set_text(GTK_ENTRY(state.entry), "");
        gtk_widget_grab_focus(state.entry); // typing goes on in the field
    });
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    // order[i] is the cell of cells[i]: column cell % 2, row cell / 2. Unshuffled, the field is
    // top left, OK top right, Cancel bottom left and renew bottom right.
    const auto order = options.shuffle ? randomPermutation(4) : std::vector<int>{0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        GtkWidget* control = cells[i];
        if (control != state.entry) {
            // Removal would drop the holder's reference, so this one keeps the button alive until
            // the grid holds it.
            g_object_ref(control);
            gtk_container_remove(GTK_CONTAINER(holder), control);
        }
        const int cell = order[static_cast<std::size_t>(i)];
        gtk_grid_attach(GTK_GRID(grid), control, cell % 2, cell / 2, 1, 1);
        if (control != state.entry) g_object_unref(control);
    }
    // The holder was never added to a container and is still floating. Sinking and then unreffing
    // destroys it.
    g_object_ref_sink(holder);
    g_object_unref(holder);
    gtk_box_pack_start(GTK_BOX(frame.content), grid, FALSE, FALSE, 0);
    presentWindow(frame.window, state.entry);
    gtk_main();
    gtk_widget_destroy(frame.window);
}

} // namespace kora::dialog
