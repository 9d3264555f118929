#pragma once
// The About box: versions and installed components, and the access codes typed into it.
// GTK thread only.
namespace kora::monitor {

void openAboutBox();
void closeAboutBox();

} // namespace kora::monitor
