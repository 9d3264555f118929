// The program: the code stays a picture.
#include "CodeName.h"

namespace kora::dialog {

void nameCodePicture(GtkWidget*, const char*) {}

} // namespace kora::dialog
