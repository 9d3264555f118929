#pragma once
// What the verification-code window tells the accessibility bus about its picture. The
// program gives nothing away: the code exists only as a picture. The tests' copy names
// the picture with the code, so that the test person can read it. Each of the two
// programs links one definition (codename/); everything else they share.
#include <gtk/gtk.h>

namespace kora::dialog {

void nameCodePicture(GtkWidget* picture, const char* code);

} // namespace kora::dialog
