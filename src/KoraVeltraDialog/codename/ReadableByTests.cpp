// The tests' copy: the picture's accessible name is the code.
#include "CodeName.h"

namespace kora::dialog {

void nameCodePicture(GtkWidget* picture, const char* code) {
    atk_object_set_name(gtk_widget_get_accessible(picture), code);
}

} // namespace kora::dialog
